// kiv_lsrv LICENSE LOG: the license server, in the foreground until stopped.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/command_line.h"
#include "lib/license_server.h"
#include "lib/paths.h"

namespace {

const char kUsage[] =
    "usage: kiv_lsrv [--] LICENSE LOG\n"
    "       kiv_lsrv --help | --version\n"
    "Serves the licenses of the license file LICENSE on its socket and writes\n"
    "the server log LOG (an existing LOG is renamed first). Runs until kiv_stop\n"
    "or SIGTERM/SIGINT ends it.\n";

// A log path that is a symbolic link of the server's user or of root (as the
// program directory's server.log is) stands for the file it names: that
// file is renamed and made anew, not the link. Another user's link is not
// followed that way.
std::string LogThroughLink(const std::string &path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  if (link.st_uid != 0 && link.st_uid != ::geteuid()) return path;
  std::vector<char> target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 4096) + 1);
  ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return path;
  std::string named(target.data(), static_cast<std::size_t>(length));
  std::string directory = kiv::server::DirectoryOf(path);
  if (named[0] == '/' || directory.empty()) return named;
  return (directory == "/" ? directory : directory + "/") + named;
}

// With a standard stream closed, the log or the socket could take its
// descriptor and receive what is printed; /dev/null keeps 0 to 2 taken.
void KeepStandardStreamsOpen() {
  int fd;
  while ((fd = ::open("/dev/null", O_RDWR)) >= 0 && fd <= 2) {
  }
  if (fd > 2) ::close(fd);
}

}  // namespace

int main(int argc, char **argv) {
  int first = 0;
  if (const int status = kiv::server::ParseCommonOptions(argc, argv, "kiv_lsrv", kUsage, first); status >= 0)
    return status;
  if (argc - first != 2 || argv[first][0] == '\0' || argv[first + 1][0] == '\0') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  KeepStandardStreamsOpen();
  return kiv::server::RunLicenseServer(argv[first], LogThroughLink(argv[first + 1]));
}
