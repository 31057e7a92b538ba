// RunApp starts a command line with its standard output and standard error
// redirected into one pipe and collects everything the child writes, until
// the child closes the pipe, into one text block of a private heap. The
// system calls go through the RunAppApi seam: its Windows form calls
// KERNEL32, its POSIX form a pipe and fork, and the tests' fake can fail any
// call on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::windows {

// Error codes of the read loop, as GetLastError numbers them.
constexpr std::uint32_t kErrorNotEnoughMemory = 8;
constexpr std::uint32_t kErrorBrokenPipe = 109;
constexpr std::uint32_t kErrorMoreData = 234;
constexpr std::uint32_t kErrorIoPending = 997;
constexpr std::uint32_t kErrorInvalidUserBuffer = 1784;

// The output block: its first size, its growth step, and the private heap's
// initial size.
constexpr std::size_t kRunAppHeapInitialSize = 8192;
constexpr std::size_t kRunAppBlockStep = 4096;
// How long a read that ran out of memory or buffer waits before it is tried again.
constexpr std::uint32_t kRunAppRetryPauseMs = 2000;

constexpr const char *kRunAppNoCommandLine = "RUNAPP ERROR: No command line specified";
constexpr const char *kRunAppNoPipe = "RUNAPP ERROR: Could not redirect STDIO";
constexpr const char *kRunAppNoDuplicate = "RUNAPP ERROR: Could not duplicate STDIO handle";
constexpr const char *kRunAppNoEvent = "RUNAPP ERROR: Could not create I/O Event";
constexpr const char *kRunAppNoProcess = "RUNAPP ERROR: Could not create process";
constexpr const char *kRunAppReadError = "RUNAPP ERROR: Error reading STDIO";

// The calls RunApp makes. Handles are opaque numbers, 0 meaning none; every
// handle returned must be given to Close, every heap to DestroyHeap.
class RunAppApi {
 public:
  using Handle = std::uintptr_t;
  virtual ~RunAppApi() = default;

  // A growable private heap (no options, no maximum) and zero-filled blocks in it.
  virtual Handle CreateHeap(std::size_t initialSize) = 0;
  virtual void DestroyHeap(Handle heap) = 0;
  virtual void *AllocateZeroed(Handle heap, std::size_t size) = 0;
  // The block grown to `size` bytes, the added bytes zero-filled; it may
  // move. Null, with the old block left as it was, when there is no room.
  virtual void *ReallocateZeroed(Handle heap, void *block, std::size_t size) = 0;
  virtual void Free(Handle heap, void *block) = 0;

  // An anonymous pipe whose ends child processes inherit.
  virtual bool CreatePipe(Handle &readEnd, Handle &writeEnd) = 0;
  // An inheritable duplicate of `handle` with the same access.
  virtual bool DuplicateInheritable(Handle handle, Handle &duplicate) = 0;
  // A manual-reset event, not signalled, without a name.
  virtual Handle NewEvent() = 0;
  virtual void ResetEvent(Handle event) = 0;
  // Starts `commandLine` hidden, with normal priority, inheriting handles,
  // with no standard input, `output` as its standard output and `error` as
  // its standard error, in this process's environment and directory.
  virtual bool StartProcess(const std::string &commandLine, Handle output, Handle error, Handle &process,
                            Handle &thread) = 0;
  // A blocking read of up to `size` bytes. On failure LastError says why;
  // `got` may still hold bytes that were read (a message longer than the
  // room, ERROR_MORE_DATA).
  virtual bool Read(Handle readEnd, char *buffer, std::uint32_t size, std::uint32_t &got) = 0;
  virtual std::uint32_t LastError() = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  virtual void Close(Handle handle) = 0;
};

// What RunApp returns: a count and, when there is a block, its zero-terminated
// text. The count is the text's length; 0 with a text is a child that printed
// nothing, 0 without one is a heap or first block that was not available.
// The block and its heap are released when the RunAppOutput goes.
class RunAppOutput {
 public:
  RunAppOutput() = default;
  RunAppOutput(RunAppApi &api, RunAppApi::Handle heap, char *block, std::size_t blockSize, std::ptrdiff_t count);
  ~RunAppOutput();
  RunAppOutput(RunAppOutput &&other) noexcept;
  RunAppOutput &operator=(RunAppOutput &&other) noexcept;
  RunAppOutput(const RunAppOutput &) = delete;
  RunAppOutput &operator=(const RunAppOutput &) = delete;

  std::ptrdiff_t Count() const { return count_; }
  // Null when the heap or the first block was not available.
  const char *Text() const { return block_; }
  std::size_t BlockSize() const { return blockSize_; }

 private:
  void Release();

  RunAppApi *api_ = nullptr;
  RunAppApi::Handle heap_ = 0;
  char *block_ = nullptr;
  std::size_t blockSize_ = 0;
  std::ptrdiff_t count_ = 0;
};

// Runs `commandLine` (null or empty: none given) and collects its output.
// There is no time limit: it returns when the child and everything that
// inherited the pipe have closed it, a read fails, or memory runs out.
RunAppOutput RunApp(RunAppApi &api, const char *commandLine);

}  // namespace kiv::windows
