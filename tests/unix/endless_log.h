// A log whose reading takes minutes: a real log followed by a terabyte of
// zero bytes, as a sparse file that takes no room on the disk. Made on a
// tmpfs (/dev/shm) where there is one, whose holes read from the one zero
// page without filling the page cache; else in the folder given.
#pragma once

#include <sys/vfs.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <linux/magic.h>

// Makes the log and removes it again when destroyed.
class EndlessLog {
 public:
  EndlessLog(const std::string &fallback_dir, const std::string &start) {
    struct statfs shm;
    const bool tmpfs = statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC && access("/dev/shm", W_OK) == 0;
    path_ = (tmpfs ? std::string("/dev/shm") : fallback_dir) + "/kiv_endless_" + std::to_string(getpid()) + ".log";
    std::ofstream(path_, std::ios::binary) << start;
    if (truncate(path_.c_str(), off_t{1} << 40) != 0) path_.clear();
  }
  ~EndlessLog() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  EndlessLog(const EndlessLog &) = delete;
  EndlessLog &operator=(const EndlessLog &) = delete;

  // Empty when the file system takes no file of that size.
  const std::string &Path() const { return path_; }

 private:
  std::string path_;
};
