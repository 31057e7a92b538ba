/*
 * Leaves the whole save to the shared SaveFile, setting only its options here.
 */
#include "report_file.h"

#include "file_save.h"

namespace kiv::unixlog {

bool ReplaceFile(const std::string &path, const std::function<bool(std::FILE *)> &write, std::string &error) {
  unix::FileSaveOptions options;
  options.temporary_suffix = ".kivXXXXXX";
  options.write_special_files = true;
  options.remove_stale_after = 60;
  // SaveFile's result reaches the caller unchanged.
  return unix::SaveFile(path, write, options, error);
}

}  // namespace kiv::unixlog
