/*
 * Carries out the RunAppApi calls with POSIX ones, so that RunApp can start a child and read its
 * output outside Windows. Handles are numbers looked up in State, where each leads to a
 * descriptor, a child process, a heap's list of blocks or an empty token. StartProcess splits the
 * command line, forks and executes it with its outputs on the given descriptors. Read turns end of
 * file and errno values into the codes that RunApp's loop switches on. Handles and heaps still
 * open at the end are released by the destructor.
 */
#include "run_app_system.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace kiv::windows {

// The result has at least one entry, the program name, which is empty for an empty line or one
// that starts with a blank; StartProcess relies on this when it looks at arguments[0].
std::vector<std::string> SplitCommandLine(const std::string &commandLine) {
  std::vector<std::string> arguments;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  const std::size_t n = commandLine.size();

  // The program name: quotes group, backslashes are plain characters.
  std::string program;
  bool quoted = false;
  for (; i < n && (quoted || !blank(commandLine[i])); ++i) {
    if (commandLine[i] == '"')
      quoted = !quoted;
    else
      program += commandLine[i];
  }
  arguments.push_back(program);

  for (;;) {
    while (i < n && blank(commandLine[i])) ++i;
    if (i == n) break;
    std::string argument;
    quoted = false;
    while (i < n && (quoted || !blank(commandLine[i]))) {
      std::size_t backslashes = 0;
      while (i < n && commandLine[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && commandLine[i] == '"') {
        // Backslashes before a quote are halved: two give one backslash and the quote opens or
        // closes a group, three give one backslash and a literal quote.
        argument.append(backslashes / 2, '\\');
        if (backslashes % 2) {
          argument += '"';
        } else if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          argument += '"';  // "" inside a group is one literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, '\\');
        // The blank check is repeated because the backslashes may have ended right at the blank
        // that closes the argument.
        if (i < n && (quoted || !blank(commandLine[i]))) argument += commandLine[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// A handle stands for a descriptor, a child process, or a token that needs
// no system object (the event, the child's thread).
struct SystemRunAppApi::State {
  struct Object {
    int fd = -1;
    pid_t pid = 0;
  };
  struct Heap {
    std::map<void *, std::size_t> blocks;
  };

  // Counting up before use keeps 0 free to mean none; heaps draw on the same counter, so no number
  // stands for both an object and a heap.
  Handle Issue(Object object) {
    objects[++lastHandle] = object;
    return lastHandle;
  }

  std::map<Handle, Object> objects;
  std::map<Handle, Heap> heaps;
  Handle lastHandle = 0;
  std::uint32_t lastError = 0;
};

SystemRunAppApi::SystemRunAppApi() : state_(std::make_unique<State>()) {}

// Both loops end because Close and DestroyHeap erase the entry they are given.
SystemRunAppApi::~SystemRunAppApi() {
  while (!state_->objects.empty()) Close(state_->objects.begin()->first);
  while (!state_->heaps.empty()) DestroyHeap(state_->heaps.begin()->first);
}

RunAppApi::Handle SystemRunAppApi::CreateHeap(std::size_t) {
  state_->heaps[++state_->lastHandle];
  return state_->lastHandle;
}

void SystemRunAppApi::DestroyHeap(Handle heap) {
  auto found = state_->heaps.find(heap);
  if (found == state_->heaps.end()) return;
  for (const auto &block : found->second.blocks) std::free(block.first);
  state_->heaps.erase(found);
}

void *SystemRunAppApi::AllocateZeroed(Handle heap, std::size_t size) {
  auto found = state_->heaps.find(heap);
  if (found == state_->heaps.end()) return nullptr;
  void *block = std::calloc(size, 1);
  if (block) found->second.blocks[block] = size;
  return block;
}

void *SystemRunAppApi::ReallocateZeroed(Handle heap, void *block, std::size_t size) {
  auto found = state_->heaps.find(heap);
  if (found == state_->heaps.end()) return nullptr;
  auto entry = found->second.blocks.find(block);
  if (entry == found->second.blocks.end()) return nullptr;
  const std::size_t oldSize = entry->second;
  void *grown = std::realloc(block, size);
  if (!grown) return nullptr;
  if (size > oldSize) std::memset(static_cast<char *>(grown) + oldSize, 0, size - oldSize);
  // The old entry goes first: realloc may return the same address, and erasing afterwards would
  // then drop the new entry.
  found->second.blocks.erase(entry);
  found->second.blocks[grown] = size;
  return grown;
}

void SystemRunAppApi::Free(Handle heap, void *block) {
  auto found = state_->heaps.find(heap);
  // A block that is not listed is left alone, so freeing the same pointer twice does nothing the
  // second time.
  if (found == state_->heaps.end() || !found->second.blocks.erase(block)) return;
  std::free(block);
}

// The descriptors are inherited by children: no close-on-exec.
bool SystemRunAppApi::CreatePipe(Handle &readEnd, Handle &writeEnd) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  readEnd = state_->Issue({fds[0], 0});
  writeEnd = state_->Issue({fds[1], 0});
  return true;
}

bool SystemRunAppApi::DuplicateInheritable(Handle handle, Handle &duplicate) {
  auto found = state_->objects.find(handle);
  if (found == state_->objects.end() || found->second.fd < 0) return false;
  const int fd = dup(found->second.fd);
  if (fd < 0) return false;
  duplicate = state_->Issue({fd, 0});
  return true;
}

// Nothing waits on the event: a token is enough.
RunAppApi::Handle SystemRunAppApi::NewEvent() { return state_->Issue({}); }

void SystemRunAppApi::ResetEvent(Handle) {}

bool SystemRunAppApi::StartProcess(const std::string &commandLine, Handle output, Handle error, Handle &process,
                                   Handle &thread) {
  const auto outputObject = state_->objects.find(output), errorObject = state_->objects.find(error);
  if (outputObject == state_->objects.end() || errorObject == state_->objects.end()) return false;
  const int outputFd = outputObject->second.fd, errorFd = errorObject->second.fd;

  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  if (arguments[0].empty()) return false;
  // The pointers lead into `arguments`, which must stay unchanged until execv; building them
  // before the fork spares the child any allocation.
  std::vector<char *> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string &argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);

  // The child reports a failed exec through a pipe that the exec closes.
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) {
    ::close(status[0]);
    ::close(status[1]);
    return false;
  }
  if (pid == 0) {
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(outputFd, 1) < 0 || dup2(errorFd, 2) < 0) _exit(127);
    execv(argv[0], argv.data());
    const int reason = errno;
    ssize_t ignored = write(status[1], &reason, sizeof reason);
    (void)ignored;
    _exit(127);
  }
  ::close(status[1]);
  int reason = 0;
  ssize_t got;
  // The read gives 0 once the last write end is closed, which a successful exec does for the
  // child's; the parent had to close its own copy first or this would wait forever.
  do got = ::read(status[0], &reason, sizeof reason);
  while (got < 0 && errno == EINTR);
  ::close(status[0]);
  if (got > 0) {
    // The failed child is collected here because no handle is issued for it.
    waitpid(pid, nullptr, 0);
    return false;
  }
  process = state_->Issue({-1, pid});
  thread = state_->Issue({});
  return true;
}

bool SystemRunAppApi::Read(Handle readEnd, char *buffer, std::uint32_t size, std::uint32_t &got) {
  got = 0;
  auto found = state_->objects.find(readEnd);
  if (found == state_->objects.end() || found->second.fd < 0) {
    state_->lastError = 6;  // ERROR_INVALID_HANDLE
    return false;
  }
  ssize_t result;
  do result = ::read(found->second.fd, buffer, size);
  while (result < 0 && errno == EINTR);
  if (result > 0) {
    got = static_cast<std::uint32_t>(result);
    return true;
  }
  // Zero is end of file: every write end is closed. RunApp takes this code as the normal end and
  // returns the collected text; it keeps free room in its block, so a zero does not come from an
  // empty request.
  if (result == 0) {
    state_->lastError = kErrorBrokenPipe;
    return false;
  }
  switch (errno) {
    case EAGAIN:
      state_->lastError = kErrorIoPending;
      break;
    case ENOMEM:
      state_->lastError = kErrorNotEnoughMemory;
      break;
    case EFAULT:
      state_->lastError = kErrorInvalidUserBuffer;
      break;
    // Other errors keep their number, marked as not a Windows one.
    default:
      // Without the mark, errno 8 would equal kErrorNotEnoughMemory, and RunApp would pause and
      // retry instead of ending with its read error.
      state_->lastError = 0x20000000u | static_cast<std::uint32_t>(errno);
      break;
  }
  return false;
}

std::uint32_t SystemRunAppApi::LastError() { return state_->lastError; }

void SystemRunAppApi::Sleep(std::uint32_t milliseconds) {
  // 2000 ms gives 2 s and 0 ns, 1500 ms gives 1 s and 500000000 ns; nanosleep wants the
  // nanoseconds below one second.
  timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// A child is never waited for: one that has ended by now is collected, one
// that still runs is left to run.
void SystemRunAppApi::Close(Handle handle) {
  auto found = state_->objects.find(handle);
  if (found == state_->objects.end()) return;
  if (found->second.fd >= 0) ::close(found->second.fd);
  // Tokens and descriptors have pid 0, which waitpid would take as any child of the process group.
  if (found->second.pid > 0) waitpid(found->second.pid, nullptr, WNOHANG);
  state_->objects.erase(found);
}

}  // namespace kiv::windows
