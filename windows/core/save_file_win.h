// The SaveFileApi of the Windows file system (KERNEL32).
#pragma once

#include <windows.h>

#include <string>

#include "save_file_api.h"

namespace kiv::windows {

class WindowsSaveFileApi : public SaveFileApi {
 public:
  Target Examine(const std::string &path) override;
  File CreateBeside(const std::string &path, std::string &name) override;
  File OpenForWriting(const std::string &path) override;
  bool Write(File file, const char *data, std::size_t size) override;
  bool Close(File file) override;
  bool Replace(const std::string &replacement, const std::string &path, bool replacing) override;
  void Remove(const std::string &path) override;
  std::string LastError() override;
};

// Creates a new file for writing beside `path`, named `path`, a dot and six
// letters or digits that no file, folder or link had, so that nothing
// prepared in advance is written through. Returns its handle and name, or
// INVALID_HANDLE_VALUE when none could be created (GetLastError tells why).
HANDLE CreateFileBeside(const std::string &path, std::string &name);

}  // namespace kiv::windows
