/*
 * Each method hands its work to one KERNEL32 function and turns the result into the seam's terms:
 * handles are cast both ways with no table behind them, and failure comes back as false, null or
 * 0. The caller owns every handle and block it receives. The reason for a failure stays in the
 * calling thread's last-error value, so LastError has to be called before another system call can
 * replace it.
 */
#include "run_app_system.h"

#include <windows.h>

#include <vector>

namespace kiv::windows {

namespace {

HANDLE AsHandle(RunAppApi::Handle handle) { return reinterpret_cast<HANDLE>(handle); }
RunAppApi::Handle FromHandle(HANDLE handle) { return reinterpret_cast<RunAppApi::Handle>(handle); }

}  // namespace

// Empty, but it must be complete before the destructor below, because unique_ptr needs the full
// type to delete it.
struct SystemRunAppApi::State {};

SystemRunAppApi::SystemRunAppApi() = default;
SystemRunAppApi::~SystemRunAppApi() = default;

RunAppApi::Handle SystemRunAppApi::CreateHeap(std::size_t initialSize) {
  // A maximum size of 0 lets the heap grow beyond initialSize.
  return FromHandle(HeapCreate(0, initialSize, 0));
}

void SystemRunAppApi::DestroyHeap(Handle heap) { HeapDestroy(AsHandle(heap)); }

void *SystemRunAppApi::AllocateZeroed(Handle heap, std::size_t size) {
  return HeapAlloc(AsHandle(heap), HEAP_ZERO_MEMORY, size);
}

void *SystemRunAppApi::ReallocateZeroed(Handle heap, void *block, std::size_t size) {
  // Only the bytes added by growth are zeroed: going from 100 to 200 keeps the first 100. On
  // failure the result is null and the old block remains valid, so the caller must not overwrite
  // its only pointer.
  return HeapReAlloc(AsHandle(heap), HEAP_ZERO_MEMORY, block, size);
}

void SystemRunAppApi::Free(Handle heap, void *block) { HeapFree(AsHandle(heap), 0, block); }

bool SystemRunAppApi::CreatePipe(Handle &readEnd, Handle &writeEnd) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = nullptr;
  attributes.bInheritHandle = TRUE;
  HANDLE readHandle = nullptr, writeHandle = nullptr;
  if (!::CreatePipe(&readHandle, &writeHandle, &attributes, 0)) return false;
  readEnd = FromHandle(readHandle);
  writeEnd = FromHandle(writeHandle);
  return true;
}

bool SystemRunAppApi::DuplicateInheritable(Handle handle, Handle &duplicate) {
  HANDLE self = GetCurrentProcess(), copy = nullptr;
  // DUPLICATE_SAME_ACCESS makes the access argument of 0 ignored. The source handle stays open, so
  // both need closing.
  if (!DuplicateHandle(self, AsHandle(handle), self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return false;
  duplicate = FromHandle(copy);
  return true;
}

// Manual reset and initially unsignalled: once set, it stays so until ResetEvent.
RunAppApi::Handle SystemRunAppApi::NewEvent() { return FromHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr)); }

void SystemRunAppApi::ResetEvent(Handle event) { ::ResetEvent(AsHandle(event)); }

bool SystemRunAppApi::StartProcess(const std::string &commandLine, Handle output, Handle error, Handle &process,
                                   Handle &thread) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  startup.hStdInput = nullptr;
  startup.hStdOutput = AsHandle(output);
  startup.hStdError = AsHandle(error);
  // CreateProcessA may write into the command line.
  std::vector<char> line(commandLine.begin(), commandLine.end());
  line.push_back('\0');
  PROCESS_INFORMATION started{};
  // With no application name, the program is taken from the start of the line. Inheritance must be
  // TRUE for the standard handles to reach the child.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup,
                      &started))
    return false;
  process = FromHandle(started.hProcess);
  thread = FromHandle(started.hThread);
  return true;
}

bool SystemRunAppApi::Read(Handle readEnd, char *buffer, std::uint32_t size, std::uint32_t &got) {
  DWORD read = 0;
  // Blocks until data arrives. When all write ends are closed it fails with ERROR_BROKEN_PIPE, so
  // false also marks the normal end of output.
  const bool ok = ReadFile(AsHandle(readEnd), buffer, size, &read, nullptr) != FALSE;
  got = read;
  return ok;
}

std::uint32_t SystemRunAppApi::LastError() { return GetLastError(); }

void SystemRunAppApi::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

void SystemRunAppApi::Close(Handle handle) { CloseHandle(AsHandle(handle)); }

}  // namespace kiv::windows
