#pragma once

#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "server_log_file.h"
#include "system_log.h"

namespace kiv::server {

// The texts of the server log, as the managers read them. Every line starts
// with its marker and holds no other kind's marker; names come through
// IsValidName, so they cannot add one.
namespace logline {
std::string Start(std::time_t now);
std::string Shutdown(std::time_t now);
std::string ProcessingRequest(const std::string &what);
std::string Client(const std::string &user, const std::string &machine, long id, std::time_t now);
std::string AppStartup(const std::string &software, std::time_t now);
std::string AppShutdown(const std::string &software, std::time_t now);
std::string Authorized();
std::string Denied(const std::string &reason);
std::string Waiting();
std::string Expired(const std::string &user, const std::string &machine, long id, std::time_t now);
// Lines that are no event: they hold none of the readings' markers.
std::string LinesDropped(unsigned long long count);
std::string NotStarted(std::time_t now, const std::string &reason);
}  // namespace logline

// Time as ctime() writes it, without the line feed: "Fri Dec 18 12:00:00 2026".
std::string CtimeText(std::time_t when);

// Moves an existing log out of the way before a new one is written: LOG
// becomes LOG.<YYYYmmdd-HHMMSS> of its last change, with ".1", ".2", ...
// behind that when such a file exists already. Never replaces a file, and
// leaves a device or FIFO given as the log where it is. Returns the new name,
// or "" when nothing was moved. Throws std::runtime_error when the log
// cannot be moved.
std::string RotateExistingLog(const std::string &logPath);

// The log being written. Every line goes to the file at once, so a reader
// sees it while the server runs. Lines the file does not take (a full disk,
// a file-size limit, a stalled FIFO) wait in memory, in order, up to a bound,
// and are written as soon as writing works again; past the bound new lines
// are counted and a line in the log says how many were lost. The failure and
// the recovery are told to the reporter (the system log).
class ServerLog {
 public:
  static constexpr std::size_t kBacklogLimit = std::size_t{16} * 1024 * 1024;
  using Reporter = std::function<void(SystemLogLevel, const std::string &)>;

  // Creates a new log file (never over an existing file), or writes to a
  // device or FIFO as it is. Throws std::runtime_error when it cannot.
  explicit ServerLog(const std::string &path);
  ServerLog(std::unique_ptr<LogSink> sink, Reporter reporter, std::size_t backlogLimit = kBacklogLimit);

  // Writes one line and its line feed. Returns false when it (or a line
  // before it) is still waiting; the reason is in LastError().
  bool Write(const std::string &line);

  // Writes what waits; true when nothing is left waiting.
  bool Flush();
  bool HasBacklog() const { return !backlog_.empty(); }
  const std::string &LastError() const { return lastError_; }

  // At the end of a run: tries the file once more. The lines it still does
  // not take are told to the reporter in one message (how many, the first
  // and the last) and given up. Returns how many lines never reached the
  // file, those lost past the bound included; 0 when the log is whole.
  unsigned long long Finish();

 private:
  // A waiting text and how many of the run's lines it stands for: 1 for a
  // line, N + 1 for the line that counts N lost ones.
  struct Waiting {
    std::string text;
    unsigned long long lines;
  };
  void Enqueue(std::string text, unsigned long long lines = 1);
  void EnqueueLostCount();

  std::unique_ptr<LogSink> sink_;
  Reporter reporter_;
  std::size_t backlogLimit_;
  std::deque<Waiting> backlog_;
  std::size_t backlogBytes_ = 0;
  unsigned long long backlogLines_ = 0;
  std::size_t frontWritten_ = 0;  // bytes of the first waiting line already in the file
  unsigned long long dropped_ = 0;
  std::string lastDropped_;  // the latest of the lines lost past the bound
  bool failing_ = false;
  std::string lastError_;
};

// Appends one line to the log without renaming an older one, creating the
// file when needed; used when the server cannot start. False when the file
// could not take it.
bool AppendToLog(const std::string &path, const std::string &line);

}  // namespace kiv::server
