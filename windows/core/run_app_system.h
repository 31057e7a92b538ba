// The RunAppApi of the system Norvane is built for. On Windows
// (run_app_win.cpp) it is KERNEL32: a private heap, an anonymous pipe, an
// event, and CreateProcessA with the pipe as the child's standard output
// and standard error. On a POSIX system (run_app_posix.cpp), so that
// RunApp runs natively for real in the tests, a pipe whose write end and
// its duplicate become a forked child's standard output and standard
// error; the command line is split by the usual Windows rules, and the
// program runs without a search of PATH.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run_app.h"

namespace kiv::windows {

class SystemRunAppApi : public RunAppApi {
 public:
  SystemRunAppApi();
  ~SystemRunAppApi() override;
  SystemRunAppApi(const SystemRunAppApi &) = delete;
  SystemRunAppApi &operator=(const SystemRunAppApi &) = delete;

  Handle CreateHeap(std::size_t initialSize) override;
  void DestroyHeap(Handle heap) override;
  void *AllocateZeroed(Handle heap, std::size_t size) override;
  void *ReallocateZeroed(Handle heap, void *block, std::size_t size) override;
  void Free(Handle heap, void *block) override;
  bool CreatePipe(Handle &readEnd, Handle &writeEnd) override;
  bool DuplicateInheritable(Handle handle, Handle &duplicate) override;
  Handle NewEvent() override;
  void ResetEvent(Handle event) override;
  bool StartProcess(const std::string &commandLine, Handle output, Handle error, Handle &process,
                    Handle &thread) override;
  bool Read(Handle readEnd, char *buffer, std::uint32_t size, std::uint32_t &got) override;
  std::uint32_t LastError() override;
  void Sleep(std::uint32_t milliseconds) override;
  void Close(Handle handle) override;

 private:
  // What the POSIX form keeps of the objects its handles stand for; none
  // on Windows, whose handles are the system's own.
  struct State;
  std::unique_ptr<State> state_;
};

#ifndef _WIN32
// The arguments of a Windows command line, split as the C run-time does:
// the program name ends at the first blank outside double quotes; then
// blanks separate arguments, double quotes group, and backslashes escape a
// double quote (2n backslashes before one give n and a group mark, 2n+1 give
// n and a literal quote). The POSIX form starts its programs so.
std::vector<std::string> SplitCommandLine(const std::string &commandLine);
#endif

}  // namespace kiv::windows
