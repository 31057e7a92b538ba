// kiv_query LICENSE: reports the license file and what its server has in use.
#include <cstdio>

#include "lib/command_line.h"
#include "lib/license_file.h"
#include "lib/query_report.h"
#include "lib/server_client.h"

namespace {

const char kUsage[] =
    "usage: kiv_query [--] LICENSE\n"
    "       kiv_query --help | --version\n"
    "Prints the features of the license file LICENSE and whether its server\n"
    "runs, with the licenses in use.\n";

constexpr int kAnswerTimeoutMs = 5000;

}  // namespace

int main(int argc, char **argv) {
  int first = 0;
  // A result of 0 or more is a final exit status, so --help ends here with 0 and an unknown option
  // with 2. Only -1 lets the program go on, and only then has `first` been set.
  if (const int status = kiv::server::ParseCommonOptions(argc, argv, "kiv_query", kUsage, first); status >= 0)
    return status;
  if (argc - first != 1 || argv[first][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    kiv::server::LicenseFile license = kiv::server::LoadLicenseFile(argv[first]);
    // Whether the server was reached is not tested here: the answer goes into the report as it is
    // and does not choose the exit status.
    kiv::server::ServerAnswer status = kiv::server::AskServer(license.socketPath, "STATUS", kAnswerTimeoutMs);
    std::fputs(kiv::server::FormatQueryReport(license, status).c_str(), stdout);
    // Output is buffered, so a full disk may show only at the flush; that gives status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "kiv_query: %s\n", failure.what());
    return 1;
  }
}
