// kiv_lsrv LICENSE LOG: the license server, in the foreground until stopped.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "lib/command_line.h"
#include "lib/license_server.h"

namespace {

const char kUsage[] =
    "usage: kiv_lsrv [--] LICENSE LOG\n"
    "       kiv_lsrv --help | --version\n"
    "Serves the licenses of the license file LICENSE on its socket and writes\n"
    "the server log LOG (an existing LOG is renamed first). Runs until kiv_stop\n"
    "or SIGTERM/SIGINT ends it.\n";

// With a standard stream closed, the log or the socket could take its
// descriptor and receive what is printed; /dev/null keeps 0 to 2 taken.
void keepStandardStreamsOpen() {
  int fd;
  while ((fd = ::open("/dev/null", O_RDWR)) >= 0 && fd <= 2) {
  }
  if (fd > 2) ::close(fd);
}

}  // namespace

int main(int argc, char **argv) {
  int first = 0;
  if (const int status = kiv::parseCommonOptions(argc, argv, "kiv_lsrv", kUsage, first); status >= 0) return status;
  if (argc - first != 2 || argv[first][0] == '\0' || argv[first + 1][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  keepStandardStreamsOpen();
  return kiv::runLicenseServer(argv[first], argv[first + 1]);
}
