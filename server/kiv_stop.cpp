// kiv_stop LICENSE: ends the license server that serves LICENSE.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

#include "lib/command_line.h"
#include "lib/license_file.h"
#include "lib/server_client.h"
#include "lib/server_engine.h"
#include "lib/unique_fd.h"

namespace {

const char kUsage[] =
    "usage: kiv_stop [--] LICENSE\n"
    "       kiv_stop --help | --version\n"
    "Ends the license server started with the license file LICENSE; the server\n"
    "writes its shutdown line to its log first. Status 3: it stopped, but lines\n"
    "of its log could not be written (they are in the system log).\n";

constexpr int kAnswerTimeoutMs = 10000;
// 100 steps of 50 ms make about 5 seconds, counted after the answer has arrived and apart from
// kAnswerTimeoutMs.
constexpr int kExitWaitSteps = 100;  // of 50 ms

// The server holds a lock beside its socket until its process ends; taking
// it tells that the server has gone.
bool WaitForServerExit(const std::string &socketPath) {
  // Without O_CREAT, waiting never leaves a new lock file behind. When the file cannot be opened
  // there is nothing to wait on, and the server counts as gone.
  kiv::server::UniqueFd lock(::open((socketPath + ".lock").c_str(), O_RDONLY | O_CLOEXEC));
  if (!lock.IsOpen()) return true;
  for (int step = 0; step < kExitWaitSteps; ++step) {
    // Shared locks do not exclude each other, so several kiv_stop runs can wait for the same
    // server. LOCK_NB makes each try return at once; a blocking call would ignore the step limit.
    if (::flock(lock.Get(), LOCK_SH | LOCK_NB) == 0) return true;
    ::usleep(50000);
  }
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  int first = 0;
  if (const int status = kiv::server::ParseCommonOptions(argc, argv, "kiv_stop", kUsage, first); status >= 0)
    return status;
  if (argc - first != 1 || argv[first][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    kiv::server::LicenseFile license = kiv::server::LoadLicenseFile(argv[first]);
    kiv::server::ServerAnswer answer = kiv::server::AskServer(license.socketPath, "STOP", kAnswerTimeoutMs);
    // The reply is read only once the server is known to have answered; otherwise `error` holds
    // the text to show.
    if (answer.reach != kiv::server::ServerReach::answered) {
      std::fprintf(stderr, "kiv_stop: %s\n", answer.error.c_str());
      return 1;
    }
    const std::string &reply = answer.reply;
    const std::string incomplete = "STOPPING log-incomplete ";
    // A prefix test: "STOPPING log-incomplete 3" matches, and cutting off the prefix, with its
    // final blank, leaves "3" for the message below.
    const bool logIncomplete = reply.rfind(incomplete, 0) == 0;
    if (reply != "STOPPING" && !logIncomplete) {
      std::fprintf(stderr, "kiv_stop: the server refused to stop: %s\n", reply.c_str());
      return 1;
    }
    // Running out of time only warns. The server has already agreed to stop, so the exit status is
    // still 0, or 3 for an incomplete log.
    if (!WaitForServerExit(license.socketPath))
      std::fprintf(stderr, "kiv_stop: the server is stopping but has not ended yet\n");
    if (logIncomplete) {
      const std::string lines = reply.substr(incomplete.size());
      std::fprintf(stderr,
                   "kiv_stop: server stopped, but %s %s of its log could not be written to the log file; "
                   "the system log has the count with the first and the last of them\n",
                   lines.c_str(), lines == "1" ? "line" : "lines");
      return kiv::server::kLogIncompleteStatus;
    }
    std::printf("kiv_stop: server stopped\n");
    return 0;
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "kiv_stop: %s\n", failure.what());
    return 1;
  }
}
