// What Save as needs of the file system, behind a seam: the real form is
// save_file_win.h, the tests' form a fake that keeps its files in memory
// and fails any call on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kiv::windows {

class SaveFileApi {
 public:
  using File = std::uintptr_t;  // 0: none

  // What stands at a path that is to be saved to.
  enum class Target {
    kNone,        // nothing: the save makes a new file
    kFile,        // a file of its own, which a new one may replace
    kInPlace,     // to be written where it is: a device, a pipe, a link, a file with other names too
    kUnopenable,  // cannot be opened for writing (read-only, a folder, no such folder, no right)
  };

  virtual ~SaveFileApi() = default;
  virtual Target Examine(const std::string &path) = 0;
  // Creates a new, empty file in the folder of `path` under a name that
  // nothing had, and gives that name; 0 when none can be made.
  virtual File CreateBeside(const std::string &path, std::string &name) = 0;
  // Opens `path` for writing, creating it or emptying it; 0 when it
  // cannot be opened.
  virtual File OpenForWriting(const std::string &path) = 0;
  // False when not every byte was written.
  virtual bool Write(File file, const char *data, std::size_t size) = 0;
  // Closes the file once what was written has reached it; false when it
  // did not.
  virtual bool Close(File file) = 0;
  // Puts the file `replacement` in the place of `path`, which holds a
  // file when `replacing`; false when it cannot.
  virtual bool Replace(const std::string &replacement, const std::string &path, bool replacing) = 0;
  virtual void Remove(const std::string &path) = 0;
  // The system's reason for the last call that failed.
  virtual std::string LastError() = 0;
};

}  // namespace kiv::windows
