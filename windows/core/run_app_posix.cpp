#include "run_app_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace norvane {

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
        if (i < n && (quoted || !blank(commandLine[i]))) argument += commandLine[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

PosixRunAppApi::~PosixRunAppApi() {
  while (!objects_.empty()) Close(objects_.begin()->first);
  while (!heaps_.empty()) DestroyHeap(heaps_.begin()->first);
}

RunAppApi::Handle PosixRunAppApi::Issue(Object object) {
  objects_[++lastHandle_] = object;
  return lastHandle_;
}

RunAppApi::Handle PosixRunAppApi::CreateHeap(std::size_t) {
  heaps_[++lastHandle_];
  return lastHandle_;
}

void PosixRunAppApi::DestroyHeap(Handle heap) {
  auto found = heaps_.find(heap);
  if (found == heaps_.end()) return;
  for (const auto &block : found->second.blocks) std::free(block.first);
  heaps_.erase(found);
}

void *PosixRunAppApi::AllocateZeroed(Handle heap, std::size_t size) {
  auto found = heaps_.find(heap);
  if (found == heaps_.end()) return nullptr;
  void *block = std::calloc(size, 1);
  if (block) found->second.blocks[block] = size;
  return block;
}

void *PosixRunAppApi::ReallocateZeroed(Handle heap, void *block, std::size_t size) {
  auto found = heaps_.find(heap);
  if (found == heaps_.end()) return nullptr;
  auto entry = found->second.blocks.find(block);
  if (entry == found->second.blocks.end()) return nullptr;
  const std::size_t oldSize = entry->second;
  void *grown = std::realloc(block, size);
  if (!grown) return nullptr;
  if (size > oldSize) std::memset(static_cast<char *>(grown) + oldSize, 0, size - oldSize);
  found->second.blocks.erase(entry);
  found->second.blocks[grown] = size;
  return grown;
}

void PosixRunAppApi::Free(Handle heap, void *block) {
  auto found = heaps_.find(heap);
  if (found == heaps_.end() || !found->second.blocks.erase(block)) return;
  std::free(block);
}

// The descriptors are inherited by children: no close-on-exec.
bool PosixRunAppApi::CreatePipe(Handle &readEnd, Handle &writeEnd) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  readEnd = Issue({fds[0], 0});
  writeEnd = Issue({fds[1], 0});
  return true;
}

bool PosixRunAppApi::DuplicateInheritable(Handle handle, Handle &duplicate) {
  auto found = objects_.find(handle);
  if (found == objects_.end() || found->second.fd < 0) return false;
  const int fd = dup(found->second.fd);
  if (fd < 0) return false;
  duplicate = Issue({fd, 0});
  return true;
}

// Nothing waits on the event: a token is enough.
RunAppApi::Handle PosixRunAppApi::NewEvent() { return Issue({}); }

void PosixRunAppApi::ResetEvent(Handle) {}

bool PosixRunAppApi::StartProcess(const std::string &commandLine, Handle output, Handle error, Handle &process,
                                  Handle &thread) {
  const auto outputObject = objects_.find(output), errorObject = objects_.find(error);
  if (outputObject == objects_.end() || errorObject == objects_.end()) return false;
  const int outputFd = outputObject->second.fd, errorFd = errorObject->second.fd;

  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  if (arguments[0].empty()) return false;
  std::vector<char *> argv;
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
  do got = ::read(status[0], &reason, sizeof reason);
  while (got < 0 && errno == EINTR);
  ::close(status[0]);
  if (got > 0) {
    waitpid(pid, nullptr, 0);
    return false;
  }
  process = Issue({-1, pid});
  thread = Issue({});
  return true;
}

bool PosixRunAppApi::Read(Handle readEnd, char *buffer, std::uint32_t size, std::uint32_t &got) {
  got = 0;
  auto found = objects_.find(readEnd);
  if (found == objects_.end() || found->second.fd < 0) {
    lastError_ = 6;  // ERROR_INVALID_HANDLE
    return false;
  }
  ssize_t result;
  do result = ::read(found->second.fd, buffer, size);
  while (result < 0 && errno == EINTR);
  if (result > 0) {
    got = static_cast<std::uint32_t>(result);
    return true;
  }
  if (result == 0) {
    lastError_ = kErrorBrokenPipe;
    return false;
  }
  switch (errno) {
    case EAGAIN:
      lastError_ = kErrorIoPending;
      break;
    case ENOMEM:
      lastError_ = kErrorNotEnoughMemory;
      break;
    case EFAULT:
      lastError_ = kErrorInvalidUserBuffer;
      break;
    // Other errors keep their number, marked as not a Windows one.
    default:
      lastError_ = 0x20000000u | static_cast<std::uint32_t>(errno);
      break;
  }
  return false;
}

void PosixRunAppApi::Sleep(std::uint32_t milliseconds) {
  timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

// A child is never waited for: one that has ended by now is collected, one
// that still runs is left to run.
void PosixRunAppApi::Close(Handle handle) {
  auto found = objects_.find(handle);
  if (found == objects_.end()) return;
  if (found->second.fd >= 0) ::close(found->second.fd);
  if (found->second.pid > 0) waitpid(found->second.pid, nullptr, WNOHANG);
  objects_.erase(found);
}

pid_t PosixRunAppApi::ProcessId(Handle process) const {
  auto found = objects_.find(process);
  return found == objects_.end() ? 0 : found->second.pid;
}

}  // namespace norvane
