// server_bench LEASES BIN_DIR [BIN_DIR...]: times what grows with the size
// of a license file and the number of leases, for each set of server
// programs given, in turns (A B A B ...), and prints the median and the
// spread of three rounds:
//   - kiv_query on a license file of 30,000 FEATURE lines (no server runs);
//   - LEASES/3 check-outs while the first third of LEASES are taken out, and
//     as many while the last third are, each over a connection of its own
//     as kiv_client does (users and machines named as at a site: user042,
//     pc17);
//   - one STATUS answer with LEASES leases out.
// Run by scripts/bench-server.sh.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/server_client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

pid_t Spawn(const std::vector<std::string> &args, const fs::path &dir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Figures {
  double query30k = 0, firstCheckouts = 0, laterCheckouts = 0, status60k = 0;
};

bool CheckOut(const std::string &socket, int i) {
  kiv::server::ServerAnswer answer = kiv::server::AskServer(
      socket, "CHECKOUT user" + std::to_string(i % 300) + " pc" + std::to_string(i % 97) + " Big", 10000);
  return answer.reach == kiv::server::ServerReach::answered && answer.reply.rfind("GRANTED ", 0) == 0;
}

// Milliseconds per check-out of count of them, from `first` on.
double TimeCheckouts(const std::string &socket, int first, int count) {
  auto start = Clock::now();
  for (int i = first; i < first + count; ++i)
    if (!CheckOut(socket, i)) {
      std::fprintf(stderr, "server_bench: check-out %d failed\n", i);
      std::exit(1);
    }
  return SecondsSince(start) * 1000.0 / count;
}

Figures Measure(const std::string &bin, const fs::path &dir, int leases) {
  const int third = leases / 3;
  Figures figures;
  auto start = Clock::now();
  if (WaitFor(Spawn({bin + "/kiv_query", "many.lic"}, dir)) != 0) std::fprintf(stderr, "server_bench: query failed\n");
  figures.query30k = SecondsSince(start) * 1000.0;

  fs::remove(dir / "server.log");
  pid_t server = Spawn({bin + "/kiv_lsrv", "big.lic", "server.log"}, dir);
  const std::string socket = (dir / "big.lic.sock").string();
  for (int i = 0; i < 400 && kiv::server::AskServer(socket, "STATUS", 1000).reach != kiv::server::ServerReach::answered;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  figures.firstCheckouts = TimeCheckouts(socket, 0, third);
  for (int i = third; i < 2 * third; ++i) CheckOut(socket, i);
  figures.laterCheckouts = TimeCheckouts(socket, 2 * third, third);
  start = Clock::now();
  kiv::server::ServerAnswer status = kiv::server::AskServer(socket, "STATUS", 30000);
  figures.status60k = SecondsSince(start) * 1000.0;
  if (status.reach != kiv::server::ServerReach::answered) std::fprintf(stderr, "server_bench: STATUS failed\n");
  ::kill(server, SIGTERM);
  WaitFor(server);
  return figures;
}

struct Spread {
  double median, low, high;
};

Spread SpreadOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3 || std::atoi(argv[1]) < 3) {
    std::fputs("usage: server_bench LEASES BIN_DIR [BIN_DIR...]\n", stderr);
    return 2;
  }
  const int leases = std::atoi(argv[1]) / 3 * 3;
  char pattern[] = "/tmp/server_bench.XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  fs::path dir = pattern;
  {
    std::ofstream many(dir / "many.lic");
    for (int i = 0; i < 30000; ++i) many << "FEATURE app" << i << " 5\n";
    std::ofstream(dir / "big.lic") << "FEATURE Big 1000000\n";
  }
  const int rounds = 3;
  std::vector<std::vector<Figures>> runs(argc - 2);
  for (int round = 0; round < rounds; ++round)
    for (int b = 2; b < argc; ++b) runs[b - 2].push_back(Measure(argv[b], dir, leases));
  fs::remove_all(dir);

  const std::string third = std::to_string(leases / 3), all = std::to_string(leases);
  std::printf("%d leases; median (lowest-highest) of %d rounds\n", leases, rounds);
  std::printf("%-40s %24s %24s %24s %24s\n", "programs", "kiv_query 30k FEATURE ms",
              ("check-out at 0-" + third + " ms").c_str(),
              ("check-out at " + std::to_string(2 * leases / 3) + "-" + all + " ms").c_str(),
              ("STATUS of " + all + " ms").c_str());
  for (int b = 2; b < argc; ++b) {
    auto column = [&](double Figures::*field) {
      std::vector<double> values;
      for (const Figures &f : runs[b - 2]) values.push_back(f.*field);
      Spread s = SpreadOf(values);
      char text[64];
      std::snprintf(text, sizeof text, "%.3f (%.3f-%.3f)", s.median, s.low, s.high);
      return std::string(text);
    };
    std::printf("%-40s %24s %24s %24s %24s\n", argv[b], column(&Figures::query30k).c_str(),
                column(&Figures::firstCheckouts).c_str(), column(&Figures::laterCheckouts).c_str(),
                column(&Figures::status60k).c_str());
  }
  return 0;
}
