// Runs a command with its standard output sent to a file and prints its
// wall time in seconds and its peak resident memory in kilobytes, for the
// report benchmark. OUTPUT is removed before the clock starts: truncating
// what an earlier command wrote there (tens of megabytes of page cache)
// would otherwise be charged to this one. With --cpu it also prints the
// processor time the command used (user and system, all its threads), which
// others' work on a shared machine moves far less than the wall time.
// Usage: bench_measure [--cpu] OUTPUT COMMAND [ARG...]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  const bool cpu = argc > 1 && std::strcmp(argv[1], "--cpu") == 0;
  if (cpu) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_measure [--cpu] OUTPUT COMMAND [ARG...]\n");
    return 2;
  }
  if (unlink(argv[1]) != 0 && errno != ENOENT) {
    std::perror(argv[1]);
    return 1;
  }
  const auto begin = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    const int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
    close(out);
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child) {
    std::perror("wait4");
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_measure: %s failed\n", argv[2]);
    return 1;
  }
  if (cpu) {
    const auto in_seconds = [](const timeval &time) {
      return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
    };
    std::printf("%.3f %ld %.3f\n", seconds, usage.ru_maxrss, in_seconds(usage.ru_utime) + in_seconds(usage.ru_stime));
  } else {
    std::printf("%.3f %ld\n", seconds, usage.ru_maxrss);
  }
  return 0;
}
