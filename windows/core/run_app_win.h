// The RunAppApi of Windows (KERNEL32): a private heap, an anonymous pipe, an
// event, and CreateProcessA with the pipe as the child's standard output and
// standard error.
#pragma once

#include "run_app.h"

namespace norvane {

class WindowsRunAppApi : public RunAppApi {
 public:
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
};

}  // namespace norvane
