#include "save_file_win.h"

#include <algorithm>

namespace kiv::windows {

namespace {

HANDLE AsHandle(SaveFileApi::File file) { return reinterpret_cast<HANDLE>(file); }
SaveFileApi::File FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<SaveFileApi::File>(handle);
}

}  // namespace

HANDLE CreateFileBeside(const std::string &path, std::string &name) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  unsigned long long state = static_cast<unsigned long long>(counter.QuadPart) ^
                             (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ GetTickCount64();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = path + ".";
    for (int i = 0; i < 6; ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      candidate += kLetters[(state >> 33) % (sizeof kLetters - 1)];
    }
    HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      name = candidate;
      return file;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return INVALID_HANDLE_VALUE;
  }
  return INVALID_HANDLE_VALUE;
}

// Opened for writing without being changed: whether that is allowed is the
// first thing a save must know. A link is followed by the open, so it is
// looked at by its own attributes.
SaveFileApi::Target WindowsSaveFileApi::Examine(const std::string &path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? Target::kNone : Target::kUnopenable;
  BY_HANDLE_FILE_INFORMATION information{};
  const bool ownFile = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &information) &&
                       information.nNumberOfLinks == 1;
  CloseHandle(file);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (!ownFile || attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Target::kInPlace;
  return Target::kFile;
}

SaveFileApi::File WindowsSaveFileApi::CreateBeside(const std::string &path, std::string &name) {
  return FromHandle(CreateFileBeside(path, name));
}

// What exists is opened as it is (a device or a pipe takes no other way of
// opening) and, when it is a file on a disk, emptied.
SaveFileApi::File WindowsSaveFileApi::OpenForWriting(const std::string &path) {
  HANDLE file =
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND)
    file =
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  if (GetFileType(file) == FILE_TYPE_DISK && !SetEndOfFile(file)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return 0;
  }
  return FromHandle(file);
}

bool WindowsSaveFileApi::Write(File file, const char *data, std::size_t size) {
  while (size > 0) {
    const DWORD part = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(AsHandle(file), data, part, &written, nullptr)) return false;
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

// A file on a disk is flushed first, so that a file put in place of another
// is whole on the disk before it takes the other's name; a device or a pipe
// is not (a pipe's flush would wait for its reader).
bool WindowsSaveFileApi::Close(File file) {
  const bool flushed = GetFileType(AsHandle(file)) != FILE_TYPE_DISK || FlushFileBuffers(AsHandle(file));
  const DWORD error = GetLastError();
  const bool closed = CloseHandle(AsHandle(file)) != FALSE;
  if (!flushed) SetLastError(error);
  return flushed && closed;
}

// ReplaceFile keeps what belongs to the replaced file (its attributes,
// security and creation time); where it cannot (a file system without it),
// the new file is moved over the old one.
bool WindowsSaveFileApi::Replace(const std::string &replacement, const std::string &path, bool replacing) {
  if (replacing && ReplaceFileA(path.c_str(), replacement.c_str(), nullptr, 0, nullptr, nullptr)) return true;
  return MoveFileExA(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
}

void WindowsSaveFileApi::Remove(const std::string &path) { DeleteFileA(path.c_str()); }

std::string WindowsSaveFileApi::LastError() {
  const DWORD error = GetLastError();
  char *text = nullptr;
  const DWORD length =
      FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<char *>(&text), 0, nullptr);
  std::string reason = length ? std::string(text, length) : "error " + std::to_string(error);
  LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) reason.pop_back();
  return reason;
}

}  // namespace kiv::windows
