/*
 * Gives the log its file access through the Windows API. OpenLogFile picks a creation disposition
 * from the LogOpenMode and passes the handle to a FileSink, whose writes land at the end of the
 * file. InspectPath and RenameWithoutReplacing serve the step before that, when an older log is
 * moved away. Failures throw std::runtime_error, except that FileSink::Write returns -1 with a
 * text and SameFile answers false.
 */
#include "server_log_file.h"

#include <windows.h>

#include <stdexcept>

#include "win_handle.h"

namespace kiv::server {

namespace {

class FileSink : public LogSink {
 public:
  FileSink(WinHandle file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  long Write(const char *data, std::size_t size, std::string &error) override {
    DWORD written = 0;
    if (!::WriteFile(file_.Get(), data, static_cast<DWORD>(size), &written, nullptr)) {
      error = "cannot write log file " + path_ + ": " + WindowsErrorText(::GetLastError());
      return -1;
    }
    return static_cast<long>(written);
  }

 private:
  WinHandle file_;
  std::string path_;
};

// FILETIME counts 100 ns steps since 1601.
std::time_t ToTimeT(const FILETIME &time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  // Dividing by 10000000 gives whole seconds, and 11644473600 is the number of seconds from 1601
  // to 1970: 133444736000000000 steps become 13344473600 and then 1700000000.
  return static_cast<std::time_t>(value.QuadPart / 10000000ULL - 11644473600ULL);
}

}  // namespace

PathInfo InspectPath(const std::string &path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
    DWORD error = ::GetLastError();
    // The second code means that a folder on the way is absent, which counts as missing too.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
    throw std::runtime_error("cannot look at " + path + ": " + WindowsErrorText(error));
  }
  PathInfo result;
  result.modified = ToTimeT(data.ftLastWriteTime);
  // Only the directory bit is tested, so other never results here and callers that test for it
  // take their regular-file branch.
  result.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::directory : PathKind::regularFile;
  return result;
}

bool SameFile(const std::string &first, const std::string &second) {
  auto identify = [](const std::string &path, BY_HANDLE_FILE_INFORMATION &info) {
    // An access of 0 is enough to query a file's identity without asking to read or write it.
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFile open a directory.
    WinHandle file(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return file.IsOpen() && ::GetFileInformationByHandle(file.Get(), &info);
  };
  BY_HANDLE_FILE_INFORMATION one, other;
  // A file index is unique only within its volume, so the serial number is compared along with
  // both halves.
  return identify(first, one) && identify(second, other) && one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

bool RenameWithoutReplacing(const std::string &from, const std::string &to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is refused.
  if (::MoveFileExA(from.c_str(), to.c_str(), 0)) return true;
  DWORD error = ::GetLastError();
  // Both codes mean that the name is taken; false lets RotateExistingLog go on to its next suffix.
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  throw std::runtime_error("cannot rename " + from + ": " + WindowsErrorText(error));
}

std::unique_ptr<LogSink> OpenLogFile(const std::string &path, LogOpenMode mode) {
  // CREATE_NEW fails on an existing file, OPEN_EXISTING never creates one, and OPEN_ALWAYS accepts
  // either case.
  DWORD disposition = mode == LogOpenMode::createNew        ? CREATE_NEW
                      : mode == LogOpenMode::appendExisting ? OPEN_EXISTING
                                                            : OPEN_ALWAYS;
  // Readers (the manager's log page, notepad) may open the log while the
  // server writes it; FILE_APPEND_DATA puts every write at its end.
  WinHandle file(::CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsOpen())
    throw std::runtime_error((mode == LogOpenMode::createNew ? "cannot create log file " : "cannot open log file ") +
                             path + ": " + WindowsErrorText(::GetLastError()));
  return std::make_unique<FileSink>(std::move(file), path);
}

}  // namespace kiv::server
