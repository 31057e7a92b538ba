#include "run_app.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "seam_handle.h"

namespace kiv::windows {

RunAppOutput::RunAppOutput(RunAppApi &api, RunAppApi::Handle heap, char *block, std::size_t blockSize,
                           std::ptrdiff_t count)
    : api_(&api), heap_(heap), block_(block), blockSize_(blockSize), count_(count) {}

RunAppOutput::~RunAppOutput() { Release(); }

RunAppOutput::RunAppOutput(RunAppOutput &&other) noexcept
    : api_(other.api_),
      heap_(std::exchange(other.heap_, 0)),
      block_(std::exchange(other.block_, nullptr)),
      blockSize_(std::exchange(other.blockSize_, 0)),
      count_(std::exchange(other.count_, 0)) {}

RunAppOutput &RunAppOutput::operator=(RunAppOutput &&other) noexcept {
  if (this != &other) {
    Release();
    api_ = other.api_;
    heap_ = std::exchange(other.heap_, 0);
    block_ = std::exchange(other.block_, nullptr);
    blockSize_ = std::exchange(other.blockSize_, 0);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

void RunAppOutput::Release() {
  if (!heap_) return;
  if (block_) api_->Free(heap_, block_);
  api_->DestroyHeap(heap_);
  heap_ = 0;
  block_ = nullptr;
}

namespace {

// Closes a handle of a RunAppApi when it goes out of scope, or earlier.
using ScopedHandle = OwnedSeamHandle<RunAppApi>;

// The output block while it fills: the text collected so far is always
// followed by at least one zero byte. The block and its heap are released
// here unless they have been handed over in a RunAppOutput.
class OutputBlock {
 public:
  OutputBlock(RunAppApi &api, RunAppApi::Handle heap, char *block) : api_(api), heap_(heap), block_(block) {}
  ~OutputBlock() {
    if (handedOver_) return;
    api_.Free(heap_, block_);
    api_.DestroyHeap(heap_);
  }
  OutputBlock(const OutputBlock &) = delete;
  OutputBlock &operator=(const OutputBlock &) = delete;

  char *FreeRoom() const { return block_ + collected_; }
  std::size_t FreeSize() const { return size_ - collected_; }
  bool Full() const { return collected_ == size_; }
  void Advance(std::size_t bytes) { collected_ += std::min(bytes, FreeSize()); }

  // One growth step, the new bytes zero-filled; false when there is no room.
  bool Grow() {
    void *grown = api_.ReallocateZeroed(heap_, block_, size_ + kRunAppBlockStep);
    if (!grown) return false;
    block_ = static_cast<char *>(grown);
    size_ += kRunAppBlockStep;
    return true;
  }

  RunAppOutput Collected() { return Output(static_cast<std::ptrdiff_t>(collected_)); }

  // The text so far, shortened when needed so that its zero fits in the block.
  RunAppOutput CollectedCut() {
    const std::size_t kept = std::min(collected_, size_ - 1);
    block_[kept] = '\0';
    return Output(static_cast<std::ptrdiff_t>(kept));
  }

  // `text` over the start of the block, in place of any output collected.
  RunAppOutput Error(const char *text) {
    const std::size_t length = std::strlen(text);
    std::memcpy(block_, text, length + 1);
    return Output(static_cast<std::ptrdiff_t>(length));
  }

 private:
  RunAppOutput Output(std::ptrdiff_t count) {
    handedOver_ = true;
    return RunAppOutput(api_, heap_, block_, size_, count);
  }

  RunAppApi &api_;
  RunAppApi::Handle heap_;
  char *block_;
  std::size_t size_ = kRunAppBlockStep;
  std::size_t collected_ = 0;
  bool handedOver_ = false;
};

}  // namespace

RunAppOutput RunApp(RunAppApi &api, const char *commandLine) {
  const RunAppApi::Handle heap = api.CreateHeap(kRunAppHeapInitialSize);
  if (!heap) return RunAppOutput();
  char *first = static_cast<char *>(api.AllocateZeroed(heap, kRunAppBlockStep));
  if (!first) {
    api.DestroyHeap(heap);
    return RunAppOutput();
  }
  OutputBlock block(api, heap, first);

  if (!commandLine || !*commandLine) return block.Error(kRunAppNoCommandLine);

  RunAppApi::Handle readHandle = 0, writeHandle = 0;
  if (!api.CreatePipe(readHandle, writeHandle)) return block.Error(kRunAppNoPipe);
  ScopedHandle readEnd(api, readHandle), writeEnd(api, writeHandle);

  RunAppApi::Handle duplicateHandle = 0;
  if (!api.DuplicateInheritable(writeEnd.Get(), duplicateHandle)) return block.Error(kRunAppNoDuplicate);
  ScopedHandle writeDuplicate(api, duplicateHandle);

  ScopedHandle event(api, api.NewEvent());
  if (!event) return block.Error(kRunAppNoEvent);

  RunAppApi::Handle processHandle = 0, threadHandle = 0;
  if (!api.StartProcess(commandLine, writeEnd.Get(), writeDuplicate.Get(), processHandle, threadHandle))
    return block.Error(kRunAppNoProcess);
  ScopedHandle process(api, processHandle), thread(api, threadHandle);

  // Only the child's copies may keep the pipe open, so that its end is seen
  // once the child (and whatever inherited them) has finished.
  writeEnd.Reset();
  writeDuplicate.Reset();

  for (;;) {
    const auto room =
        static_cast<std::uint32_t>(std::min<std::size_t>(block.FreeSize(), std::numeric_limits<std::uint32_t>::max()));
    std::uint32_t got = 0;
    if (api.Read(readEnd.Get(), block.FreeRoom(), room, got)) {
      block.Advance(got);
      if (block.Full() && !block.Grow()) return block.CollectedCut();
      continue;
    }
    switch (api.LastError()) {
      case kErrorBrokenPipe:
        return block.Collected();
      case kErrorNotEnoughMemory:
      case kErrorInvalidUserBuffer:
        api.Sleep(kRunAppRetryPauseMs);
        break;
      case kErrorIoPending:
        api.ResetEvent(event.Get());
        break;
      case kErrorMoreData:
        // The part of the message that fitted is in the block already.
        block.Advance(got);
        if (!block.Grow()) return block.CollectedCut();
        break;
      default:
        return block.Error(kRunAppReadError);
    }
  }
}

}  // namespace kiv::windows
