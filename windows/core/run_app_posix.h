// The RunAppApi of a POSIX system, so that RunApp runs natively for real: a
// pipe whose write end and its duplicate become a forked child's standard
// output and standard error. The command line is split by the usual
// Windows rules, and the program runs without a search of PATH.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "run_app.h"

namespace norvane {

// The arguments of a Windows command line, split as the C run-time does:
// the program name ends at the first blank outside double quotes; then
// blanks separate arguments, double quotes group, and backslashes escape a
// double quote (2n backslashes before one give n and a group mark, 2n+1 give
// n and a literal quote).
std::vector<std::string> SplitCommandLine(const std::string &commandLine);

class PosixRunAppApi : public RunAppApi {
 public:
  ~PosixRunAppApi() override;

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
  std::uint32_t LastError() override { return lastError_; }
  void Sleep(std::uint32_t milliseconds) override;
  void Close(Handle handle) override;

  // The process id behind a process handle, or 0.
  pid_t ProcessId(Handle process) const;

 private:
  // A handle stands for a descriptor, a child process, or a token that
  // needs no system object (the event, the child's thread).
  struct Object {
    int fd = -1;
    pid_t pid = 0;
  };
  struct Heap {
    std::map<void *, std::size_t> blocks;
  };

  Handle Issue(Object object);

  std::map<Handle, Object> objects_;
  std::map<Handle, Heap> heaps_;
  Handle lastHandle_ = 0;
  std::uint32_t lastError_ = 0;
};

}  // namespace norvane
