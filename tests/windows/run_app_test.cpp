/*
 * Drives RunApp against a fake system interface whose calls can be made to fail one by one and
 * whose pipe plays back a script of reads. The fake hands out numbered handles and real memory
 * blocks and notes what is open or allocated, so a leak, a double release or a read outside the
 * block fails the test. Each test sets the switches and the script first, calls RunApp, then
 * compares the text, the block size and the recorded calls. Several also pass the result on to
 * QueryMessageOf to see what the user would be shown. The returned output still refers to the
 * fake, so the fake has to be declared before it.
 */
#include "run_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "query_action.h"

namespace {

using kiv::windows::RunApp;
using kiv::windows::RunAppApi;
using kiv::windows::RunAppOutput;

// One answer of the fake pipe: bytes (delivered as far as the room asked
// for allows, the rest on the next read) or a failure with an error code,
// optionally with bytes read all the same.
struct ReadStep {
  std::string bytes;
  // Zero makes the read succeed; another value makes it fail with that code after the bytes have
  // been delivered.
  std::uint32_t error = 0;
};

ReadStep Bytes(std::string bytes) { return {std::move(bytes), 0}; }
ReadStep Failure(std::uint32_t error, std::string bytes = "") { return {std::move(bytes), error}; }

// A RunAppApi whose every call can fail on demand. It records what RunApp
// asked of it, which handles are open, and every heap and block.
class FakeRunAppApi : public RunAppApi {
 public:
  // These switches are read at the moment of the call, so a test has to set them before it calls
  // RunApp.
  bool heapWorks = true, firstBlockWorks = true, pipeWorks = true, duplicateWorks = true, eventWorks = true,
       processWorks = true, processThrows = false;
  int growthsAllowed = -1;     // how many enlargements succeed; -1: all
  // Steps are consumed from the front. An empty script therefore means a child that prints
  // nothing.
  std::deque<ReadStep> reads;  // once empty, the pipe reports its end

  // What RunApp did.
  std::string commandLine;
  // A handle stays 0 until it is issued, and issued numbers start at 1, so a nonzero `process`
  // tells that a child was started.
  Handle readEnd = 0, writeEnd = 0, duplicate = 0, event = 0, process = 0, thread = 0;
  Handle childOutput = 0, childError = 0;
  // These lists and `openAtRead` get one entry per read, so the same index describes the same
  // call. `deliveredAtRead` holds the bytes handed out before that read.
  std::vector<std::size_t> blockSizeAtRead, roomAtRead, deliveredAtRead;
  std::vector<std::set<Handle>> openAtRead;
  std::vector<std::uint32_t> sleeps;
  std::vector<Handle> resets;
  int readsAfterEnd = 0;
  // Set when a read finds the script used up. If it is still false after RunApp returns, reading
  // stopped before the end was reported.
  bool ended = false;
  // Pipe ends, event, process and thread are tracked here. Heaps are kept apart, because the heap
  // of a returned output is still in use after all handles have been closed.
  std::set<Handle> open;
  std::set<Handle> heaps;
  std::map<void *, std::size_t> blocks;

  Handle CreateHeap(std::size_t initialSize) override {
    EXPECT_EQ(initialSize, 8192u);
    if (!heapWorks) return 0;
    // Heaps and handles share one counter, so a heap passed where a handle belongs, or the
    // reverse, matches nothing in the other set.
    heaps.insert(++last_);
    return last_;
  }
  void DestroyHeap(Handle heap) override {
    // Erasing has to remove exactly one entry, so destroying the same heap twice fails here.
    EXPECT_EQ(heaps.erase(heap), 1u) << "destroyed a heap that is not there";
    EXPECT_TRUE(blocks.empty()) << "the block is released before its heap";
  }
  void *AllocateZeroed(Handle heap, std::size_t size) override {
    EXPECT_TRUE(heaps.count(heap));
    EXPECT_TRUE(blocks.empty()) << "one block per heap";
    if (!firstBlockWorks) return nullptr;
    return NewBlock(size, nullptr, 0);
  }
  void *ReallocateZeroed(Handle heap, void *block, std::size_t size) override {
    EXPECT_TRUE(heaps.count(heap));
    EXPECT_TRUE(blocks.count(block));
    // A count of 0 refuses and leaves the old block valid and still owned by the caller, who must
    // go on using it and free it later. The default -1 passes both checks and never runs down.
    if (growthsAllowed == 0) return nullptr;
    if (growthsAllowed > 0) --growthsAllowed;
    // Always moves, so that a stale pointer would show.
    const std::size_t oldSize = blocks[block];
    // The old contents are copied before the old block is freed, and the added part is zero.
    void *grown = NewBlock(size, block, oldSize);
    FreeBlock(block);
    return grown;
  }
  void Free(Handle heap, void *block) override {
    EXPECT_TRUE(heaps.count(heap));
    EXPECT_TRUE(blocks.count(block)) << "freed a block that is not there";
    FreeBlock(block);
  }

  bool CreatePipe(Handle &read, Handle &write) override {
    if (!pipeWorks) return false;
    read = readEnd = Issue();
    write = writeEnd = Issue();
    return true;
  }
  bool DuplicateInheritable(Handle handle, Handle &copy) override {
    // The duplicate has to be made from the write end, since it serves as the child's error
    // stream.
    EXPECT_EQ(handle, writeEnd);
    if (!duplicateWorks) return false;
    copy = duplicate = Issue();
    return true;
  }
  Handle NewEvent() override { return event = eventWorks ? Issue() : 0; }
  void ResetEvent(Handle handle) override {
    EXPECT_TRUE(open.count(handle));
    resets.push_back(handle);
  }
  bool StartProcess(const std::string &line, Handle output, Handle error, Handle &processHandle,
                    Handle &threadHandle) override {
    // The arguments are recorded before the failure switches are looked at, so a test can see what
    // was asked for even when nothing starts.
    commandLine = line;
    childOutput = output;
    childError = error;
    // Thrown after the arguments are noted but before the process handles exist; by then RunApp
    // already holds its heap, block, pipe ends, duplicate and event.
    if (processThrows) throw std::bad_alloc();
    if (!processWorks) return false;
    processHandle = process = Issue();
    threadHandle = thread = Issue();
    return true;
  }
  bool Read(Handle handle, char *buffer, std::uint32_t size, std::uint32_t &got) override {
    EXPECT_EQ(handle, readEnd);
    if (ended) ++readsAfterEnd;
    // Everything is recorded before any byte is delivered, so the entries describe the state
    // RunApp had set up for this read.
    blockSizeAtRead.push_back(SizeOfBlockHolding(buffer));
    roomAtRead.push_back(size);
    openAtRead.push_back(open);
    deliveredAtRead.push_back(delivered_);
    got = 0;
    // The end of the output is reported the way a pipe does once its last writer has closed: a
    // failed read with the broken pipe error and no bytes.
    if (reads.empty()) {
      ended = true;
      lastError_ = kiv::windows::kErrorBrokenPipe;
      return false;
    }
    ReadStep &step = reads.front();
    // A step larger than the room is spread over several reads: 9000 bytes into a block of 4096
    // give 4096 first, and the remaining 4904 stay at the front of the script.
    const std::size_t n = std::min<std::size_t>(step.bytes.size(), size);
    std::copy_n(step.bytes.data(), n, buffer);
    got = static_cast<std::uint32_t>(n);
    delivered_ += n;
    step.bytes.erase(0, n);
    // A failing step is removed after one read even if not all its bytes fitted. Of 4100 bytes
    // offered to a room of 4096, the last 4 are dropped.
    if (step.error) {
      lastError_ = step.error;
      reads.pop_front();
      return false;
    }
    // A successful step is removed once its last byte has gone out, so a read never joins the
    // bytes of two steps.
    if (step.bytes.empty()) reads.pop_front();
    return true;
  }
  std::uint32_t LastError() override { return lastError_; }
  void Sleep(std::uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
  void Close(Handle handle) override { EXPECT_EQ(open.erase(handle), 1u) << "closed a handle that is not open"; }

 private:
  Handle Issue() {
    open.insert(++last_);
    return last_;
  }
  void *NewBlock(std::size_t size, const void *from, std::size_t fromSize) {
    char *block = new char[size];
    // Clearing the whole block first is what leaves the grown part zero after the old bytes have
    // been copied in.
    std::memset(block, 0, size);
    if (from) std::memcpy(block, from, fromSize);
    blocks[block] = size;
    return block;
  }
  void FreeBlock(void *block) {
    blocks.erase(block);
    delete[] static_cast<char *>(block);
  }
  std::size_t SizeOfBlockHolding(const char *p) const {
    for (const auto &[block, size] : blocks) {
      const char *start = static_cast<const char *>(block);
      // The address just past the end does not count as inside, so a read that starts in a
      // completely full block is reported. RunApp has to enlarge such a block before it reads
      // again.
      if (p >= start && p < start + size) return size;
    }
    ADD_FAILURE() << "read into memory outside the block";
    return 0;
  }

  Handle last_ = 0;
  std::uint32_t lastError_ = 0;
  std::size_t delivered_ = 0;
};

// Reads up to the first zero byte and ignores Count(), so comparing it also checks that the zero
// comes right after the text.
std::string Text(const RunAppOutput &output) { return output.Text() ? std::string(output.Text()) : "<none>"; }

// Everything RunApp opened is closed by the time it returns.
void ExpectAllClosed(const FakeRunAppApi &api) { EXPECT_TRUE(api.open.empty()) << api.open.size() << " left open"; }

// The first read fills all 4096 bytes, so the block grows to 8192 before the second read, which
// has 8192 - 4096 = 4096 bytes of room and finds the end. The spare room also holds the
// terminating zero.
TEST(RunApp, OutputOfExactlyOneBlockGrowsBeforeTheReadThatSeesTheEnd) {
  FakeRunAppApi api;
  api.reads = {Bytes(std::string(4096, 'q'))};
  {
    const RunAppOutput output = RunApp(api, "\"q.exe\" \"kiv.lic\"");
    EXPECT_EQ(output.Count(), 4096);
    EXPECT_EQ(output.BlockSize(), 8192u);
    EXPECT_EQ(Text(output), std::string(4096, 'q'));
    EXPECT_EQ(output.Text()[4096], '\0');
    EXPECT_EQ(api.blockSizeAtRead, (std::vector<std::size_t>{4096, 8192}));
    EXPECT_EQ(api.roomAtRead, (std::vector<std::size_t>{4096, 4096}));
    // Checked while the output is still alive: the handles belong to the call, and only the heap
    // and its block pass to the caller.
    ExpectAllClosed(api);
    EXPECT_EQ(api.blocks.size(), 1u) << "the block stays with the caller";
  }
  EXPECT_TRUE(api.blocks.empty());
  EXPECT_TRUE(api.heaps.empty());
}

TEST(RunApp, OutputOverSeveralBlocksIsCollectedWhole) {
  std::string output;
  // Stops with the first line that reaches 20000 bytes. The total stays under 20480, so the final
  // block is five steps of 4096.
  for (int i = 0; output.size() < 20000; ++i) output += "line " + std::to_string(i) + "\r\n";
  struct Case {
    const char *name;
    std::vector<std::size_t> pieces;  // how the child's writes arrive; the rest in one
  } const cases[] = {
      {"all at once", {}},
      {"small pieces", {1, 2, 100, 4000, 10}},
      {"pieces that end on block edges", {4096, 4096, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunAppApi api;
    std::size_t at = 0;
    for (std::size_t piece : c.pieces) {
      // The pieces are cut one after another from the same text, so the way they arrive must not
      // change the collected result. Pieces of 4096 fill the block exactly and force a growth
      // between two reads.
      api.reads.push_back(Bytes(output.substr(at, piece)));
      at += piece;
    }
    api.reads.push_back(Bytes(output.substr(at)));
    const RunAppOutput collected = RunApp(api, "q");
    EXPECT_EQ(collected.Count(), static_cast<std::ptrdiff_t>(output.size()));
    EXPECT_EQ(Text(collected), output);
    // Grown a step each time it was full: the smallest multiple of 4096 that
    // leaves room for the zero.
    EXPECT_EQ(collected.BlockSize(), (output.size() / 4096 + 1) * 4096);
    // Every read asks for all the free room.
    for (std::size_t i = 0; i < api.roomAtRead.size(); ++i)
      EXPECT_EQ(api.roomAtRead[i], api.blockSizeAtRead[i] - api.deliveredAtRead[i]) << "read " << i;
    // Once the broken pipe has been reported, RunApp must not ask again.
    EXPECT_EQ(api.readsAfterEnd, 0);
    ExpectAllClosed(api);
  }
}

TEST(RunApp, ChildGetsThePipeAndItsDuplicateAndTheWriteEndsCloseBeforeReading) {
  FakeRunAppApi api;
  api.reads = {Bytes("report\r\n")};
  const RunAppOutput output = RunApp(api, "\"C:\\kiv\\kiv_query.exe\" \"C:\\kiv\\kiv.lic\"");
  EXPECT_EQ(api.commandLine, "\"C:\\kiv\\kiv_query.exe\" \"C:\\kiv\\kiv.lic\"");
  EXPECT_EQ(api.childOutput, api.writeEnd);
  EXPECT_EQ(api.childError, api.duplicate);
  EXPECT_NE(api.writeEnd, api.duplicate);
  ASSERT_FALSE(api.openAtRead.empty());
  // Neither write end is left open in this process. If one were, the pipe would not end when the
  // child closes its side, and the last read would wait forever.
  EXPECT_EQ(api.openAtRead[0], (std::set<RunAppApi::Handle>{api.readEnd, api.event, api.process, api.thread}));
  EXPECT_EQ(Text(output), "report\r\n");
  EXPECT_EQ(output.Count(), 8);
  ExpectAllClosed(api);
}

TEST(RunApp, EachFailureGivesItsTextAndClosesWhatWasOpened) {
  struct Case {
    const char *name;
    const char *commandLine;
    // A plain function pointer is enough, because the lambdas in the table capture nothing.
    void (*arrange)(FakeRunAppApi &);
    const char *text;
    bool started;
  } const cases[] = {
      {"no command line", nullptr, [](FakeRunAppApi &) {}, "RUNAPP ERROR: No command line specified", false},
      {"empty command line", "", [](FakeRunAppApi &) {}, "RUNAPP ERROR: No command line specified", false},
      {"pipe", "q", [](FakeRunAppApi &a) { a.pipeWorks = false; }, "RUNAPP ERROR: Could not redirect STDIO", false},
      {"duplicate", "q", [](FakeRunAppApi &a) { a.duplicateWorks = false; },
       "RUNAPP ERROR: Could not duplicate STDIO handle", false},
      {"event", "q", [](FakeRunAppApi &a) { a.eventWorks = false; }, "RUNAPP ERROR: Could not create I/O Event", false},
      {"process", "q", [](FakeRunAppApi &a) { a.processWorks = false; }, "RUNAPP ERROR: Could not create process",
       false},
      {"unlisted read error after output", "q",
       [](FakeRunAppApi &a) {
         // The 5000 bytes arrive as 4096 and 904 before the error. The error text replaces them,
         // so the caller gets no partial report.
         a.reads = {Bytes(std::string(5000, 'o')), Failure(6)};
       },
       "RUNAPP ERROR: Error reading STDIO", true},
      {"access denied at once", "q", [](FakeRunAppApi &a) { a.reads = {Failure(5)}; },
       "RUNAPP ERROR: Error reading STDIO", true},
      {"unlisted error with bytes", "q", [](FakeRunAppApi &a) { a.reads = {Failure(0x20000005, "half")}; },
       "RUNAPP ERROR: Error reading STDIO", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunAppApi api;
    c.arrange(api);
    {
      const RunAppOutput output = RunApp(api, c.commandLine);
      EXPECT_EQ(Text(output), c.text);
      // The count is that of the error text, which is why QueryMessageOf below treats it like
      // ordinary output and shows it in the same box.
      EXPECT_EQ(output.Count(), static_cast<std::ptrdiff_t>(std::strlen(c.text)));
      EXPECT_EQ(api.process != 0, c.started);
      ExpectAllClosed(api);
      const kiv::windows::QueryMessage message = kiv::windows::QueryMessageOf(output);
      EXPECT_EQ(message.text, c.text);
      EXPECT_EQ(message.style, 0x40u);
    }
    // The heap goes with the output at the end of the inner scope, after a failure just as after a
    // success.
    EXPECT_TRUE(api.heaps.empty());
  }
}

TEST(RunApp, AnExceptionOnTheWayLeavesNothingOpen) {
  FakeRunAppApi api;
  api.processThrows = true;
  // No output object reaches the caller here, so RunApp itself has to give back the heap and the
  // block as well as the handles while the exception passes through.
  EXPECT_THROW(RunApp(api, "q"), std::bad_alloc);
  ExpectAllClosed(api);
  EXPECT_TRUE(api.blocks.empty());
  EXPECT_TRUE(api.heaps.empty());
}

TEST(RunApp, OutOfMemoryAndBufferErrorsAreRetriedAfterAPause) {
  for (std::uint32_t error : {kiv::windows::kErrorNotEnoughMemory, kiv::windows::kErrorInvalidUserBuffer}) {
    SCOPED_TRACE(error);
    FakeRunAppApi api;
    // Three failures lie between the pieces, two of them in a row. Each costs one pause of 2000
    // ms, and the read is then repeated with nothing lost.
    api.reads = {Bytes("ab"), Failure(error), Bytes("cd"), Failure(error), Failure(error), Bytes("ef")};
    const RunAppOutput output = RunApp(api, "q");
    EXPECT_EQ(Text(output), "abcdef");
    EXPECT_EQ(output.Count(), 6);
    EXPECT_EQ(api.sleeps, (std::vector<std::uint32_t>{2000, 2000, 2000}));
    // The event is not touched on these errors; resetting it belongs to the pending read in the
    // next test.
    EXPECT_TRUE(api.resets.empty());
    ExpectAllClosed(api);
  }
}

TEST(RunApp, PendingReadResetsTheEventAndReadsOn) {
  FakeRunAppApi api;
  api.reads = {Bytes("one "), Failure(kiv::windows::kErrorIoPending), Bytes("two")};
  const RunAppOutput output = RunApp(api, "q");
  EXPECT_EQ(Text(output), "one two");
  // One pending read gives exactly one reset, on the event RunApp created, and no pause.
  EXPECT_EQ(api.resets, (std::vector<RunAppApi::Handle>{api.event}));
  EXPECT_TRUE(api.sleeps.empty());
  ExpectAllClosed(api);
}

TEST(RunApp, MoreDataGrowsTheBlockAndKeepsWhatWasRead) {
  FakeRunAppApi api;
  api.reads = {Bytes("head "), Failure(kiv::windows::kErrorMoreData, "part "), Failure(kiv::windows::kErrorMoreData),
               Bytes("tail")};
  const RunAppOutput output = RunApp(api, "q");
  EXPECT_EQ(Text(output), "head part tail");
  EXPECT_EQ(output.Count(), 14);
  // The block grows by 4096 after each of the two errors although it is nearly empty: the second
  // read still sees 4096, the third 8192, and the last two 12288. The bytes delivered together
  // with the first error are kept.
  EXPECT_EQ(api.blockSizeAtRead, (std::vector<std::size_t>{4096, 4096, 8192, 12288, 12288}));
  EXPECT_EQ(output.BlockSize(), 12288u);
  ExpectAllClosed(api);
}

// When the block cannot grow, the text has to leave its last byte for the zero. A full block of
// 4096 therefore returns 4095 bytes and a full one of 8192 returns 8191, while "abcde" in a block
// with room to spare loses nothing.
TEST(RunApp, FailedEnlargementReturnsTheTextCutToTheLastGoodBlock) {
  struct Case {
    const char *name;
    int growthsAllowed;
    std::vector<ReadStep> reads;
    std::string text;
    std::size_t blockSize;
  } const cases[] = {
      {"first block full", 0, {Bytes(std::string(4096, 'a')), Bytes("never read")}, std::string(4095, 'a'), 4096},
      {"second block full", 1, {Bytes(std::string(9000, 'b'))}, std::string(8191, 'b'), 8192},
      {"more data, block not full", 0, {Bytes("abc"), Failure(kiv::windows::kErrorMoreData, "de")}, "abcde", 4096},
      {"more data filling the block",
       0,
       {Failure(kiv::windows::kErrorMoreData, std::string(4100, 'c'))},
       std::string(4095, 'c'),
       4096},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunAppApi api;
    api.growthsAllowed = c.growthsAllowed;
    api.reads.assign(c.reads.begin(), c.reads.end());
    const RunAppOutput output = RunApp(api, "q");
    EXPECT_EQ(output.Count(), static_cast<std::ptrdiff_t>(c.text.size()));
    EXPECT_EQ(output.BlockSize(), c.blockSize);
    EXPECT_EQ(Text(output), c.text) << "zero-terminated right after the text";
    // A further read would either take the remaining step or find the script empty, so this shows
    // for the used-up scripts that RunApp did not read on after the failed growth.
    EXPECT_FALSE(api.ended) << "reading stops";
    ExpectAllClosed(api);
  }
}

TEST(RunApp, NoHeapOrFirstBlockGivesNoTextAndQueryFails) {
  for (bool heapWorks : {false, true}) {
    SCOPED_TRACE(heapWorks ? "no first block" : "no heap");
    FakeRunAppApi api;
    api.heapWorks = heapWorks;
    // Has an effect only in the second round, because without a heap no block is asked for.
    api.firstBlockWorks = false;
    const RunAppOutput output = RunApp(api, "q");
    EXPECT_EQ(output.Count(), 0);
    EXPECT_EQ(output.Text(), nullptr);
    EXPECT_TRUE(api.commandLine.empty()) << "nothing is started";
    // In the second round the heap had been created, so it has to be destroyed again although no
    // output text came of it.
    EXPECT_TRUE(api.heaps.empty());
    const kiv::windows::QueryMessage message = kiv::windows::QueryMessageOf(output);
    EXPECT_EQ(message.text, "Query server failed.");
    // The failure message has style 0, unlike output and RunApp's own error texts, which are shown
    // with 0x40.
    EXPECT_EQ(message.style, 0u);
  }
}

TEST(RunApp, ChildThatPrintsNothingGivesAnEmptyTextAndQueryFails) {
  FakeRunAppApi api;
  const RunAppOutput output = RunApp(api, "q");
  EXPECT_EQ(output.Count(), 0);
  // The text is empty but not null, which sets this apart from the case without a block.
  // QueryMessageOf gives the same message for both, since the count is 0 each time.
  EXPECT_EQ(Text(output), "");
  const kiv::windows::QueryMessage message = kiv::windows::QueryMessageOf(output);
  EXPECT_EQ(message.text, "Query server failed.");
  EXPECT_EQ(message.style, 0u);
}

TEST(RunApp, MovedOutputReleasesItsBlockOnce) {
  FakeRunAppApi api;
  api.reads = {Bytes("x")};
  RunAppOutput kept;
  {
    RunAppOutput output = RunApp(api, "q");
    // After the move `output` owns nothing, so its destruction at the end of the scope must leave
    // the heap alone. The fake would report a second release.
    kept = std::move(output);
  }
  EXPECT_EQ(Text(kept), "x");
  EXPECT_EQ(api.heaps.size(), 1u);
  // Assigning an empty output releases the block held until then, followed by its heap.
  kept = RunAppOutput();
  EXPECT_TRUE(api.heaps.empty());
  EXPECT_TRUE(api.blocks.empty());
}

}  // namespace
