/*
 * Builds the texts of the server log, moves an older log aside and gets new lines into the file in
 * order. A line goes from ServerLog::Write onto a deque, and Flush drains that deque front to back
 * into the sink, so a new line never overtakes a waiting one. Lines refused past the byte bound
 * survive as a count, which later becomes a line of its own. Finish belongs at the end of a run,
 * because it gives up what the sink still refuses. AppendToLog bypasses the queue and writes to a
 * sink of its own.
 */
#include "server_log.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "local_time.h"

namespace kiv::server {

namespace {

std::string FormatLocal(std::time_t when, const char *format) {
  struct tm parts = LocalTimeOf(when);
  char buffer[64];
  // strftime returns 0 when the result does not fit, so an oversized format gives an empty string.
  std::size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, length);
}

std::string ClockText(std::time_t when) { return FormatLocal(when, "%H:%M:%S"); }

// The time stays in raw seconds, independent of the time zone: id 42 at 1700000000 gives
// "[42--1700000000]".
std::string Bracket(long id, std::time_t when) {
  return "[" + std::to_string(id) + "--" + std::to_string(static_cast<long long>(when)) + "]";
}

void ReportToSystemLogAndStandardError(SystemLogLevel level, const std::string &text) {
  // The text is an argument and not the format, so a percent sign in a path prints as it is.
  std::fprintf(stderr, "kiv_lsrv: %s\n", text.c_str());
  ReportToSystemLog(level, text);
}

}  // namespace

std::string CtimeText(std::time_t when) {
  // ctime()'s own layout, in the C locale's names: "%.3s %.3s%3d %.2d:%.2d:%.2d %d".
  static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm parts = LocalTimeOf(when);
  char buffer[64];
  // "%3d" also supplies the space before the day: 5 gives "Dec  5" and 18 gives "Dec 18". tm_year
  // counts from 1900, so 126 prints as 2026.
  std::snprintf(buffer, sizeof buffer, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", days[parts.tm_wday % 7],
                months[parts.tm_mon % 12], parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                1900 + parts.tm_year);
  return buffer;
}

namespace logline {

std::string Start(std::time_t now) { return "Start at     : " + CtimeText(now); }

std::string Shutdown(std::time_t now) { return "server shutdown @ " + CtimeText(now); }

std::string ProcessingRequest(const std::string &what) { return "processing request: " + what; }

std::string Client(const std::string &user, const std::string &machine, long id, std::time_t now) {
  return "client " + user + " on " + machine + " requesting " + Bracket(id, now);
}

std::string AppStartup(const std::string &software, std::time_t now) {
  return "<app: " + software + "> startup @ " + ClockText(now);
}

std::string AppShutdown(const std::string &software, std::time_t now) {
  return "<app: " + software + "> shutdown @ " + ClockText(now);
}

std::string Authorized() { return "Authorized"; }

std::string Denied(const std::string &reason) { return "Denied: " + reason; }

std::string Waiting() { return "waiting for request"; }

std::string Expired(const std::string &user, const std::string &machine, long id, std::time_t now) {
  return "user " + user + " @ " + machine + " has expired! " + Bracket(id, now);
}

std::string LinesDropped(unsigned long long count) {
  return "kiv_lsrv: " + std::to_string(count) + (count == 1 ? " line of this log was" : " lines of this log were") +
         " lost while the file could not be written";
}

std::string NotStarted(std::time_t now, const std::string &reason) {
  // The reason quotes paths and license lines, which may hold anything:
  // the last character of every marker in it becomes "?".
  static const char *const markers[] = {"Start at     :", "server shutdown @ ",  "Authorized", "processing request",
                                        "has expired! [", "waiting for request", "client ",    "<app: "};
  std::string text = reason;
  // No marker contains "?", so each replacement removes a match and cannot form a new one, which
  // is why the search ends. "client " becomes "client?".
  for (bool changed = true; changed;) {
    changed = false;
    for (const char *marker : markers)
      for (std::size_t at; (at = text.find(marker)) != std::string::npos; changed = true)
        text[at + std::strlen(marker) - 1] = '?';
  }
  return "kiv_lsrv did not start (" + CtimeText(now) + "): " + text;
}

}  // namespace logline

std::string RotateExistingLog(const std::string &logPath) {
  PathInfo info = InspectPath(logPath);
  if (info.kind == PathKind::missing || info.kind == PathKind::other) return "";
  if (info.kind == PathKind::directory) throw std::runtime_error("log file " + logPath + " is a directory");

  // The stamp is the old log's last change and not the present time, so the name tells when that
  // log ended.
  std::string base = logPath + "." + FormatLocal(info.modified, "%Y%m%d-%H%M%S");
  for (int suffix = 0; suffix < 10000; ++suffix) {
    std::string target = suffix == 0 ? base : base + "." + std::to_string(suffix);
    // The rename itself tests whether the name is free. False means taken, so the next suffix is
    // tried: base, base.1, up to base.9999. Other failures throw out of the loop.
    if (RenameWithoutReplacing(logPath, target)) return target;
  }
  throw std::runtime_error("cannot rename log file " + logPath + ": too many old logs named " + base + ".*");
}

// A regular file still at the path makes createNew fail, so RotateExistingLog has to move it away
// first.
ServerLog::ServerLog(const std::string &path)
    : ServerLog(OpenLogFile(path, InspectPath(path).kind == PathKind::other ? LogOpenMode::appendExisting
                                                                            : LogOpenMode::createNew),
                ReportToSystemLogAndStandardError) {}

ServerLog::ServerLog(std::unique_ptr<LogSink> sink, Reporter reporter, std::size_t backlogLimit)
    : sink_(std::move(sink)), reporter_(std::move(reporter)), backlogLimit_(backlogLimit) {}

// Both totals grow here and shrink in Flush by the same amounts, so an entry must not reach the
// deque any other way. The size is read before the text is moved.
void ServerLog::Enqueue(std::string text, unsigned long long lines) {
  backlogBytes_ += text.size();
  backlogLines_ += lines;
  backlog_.push_back({std::move(text), lines});
}

// Lines lost before the next one are counted where they would have stood.
void ServerLog::EnqueueLostCount() {
  Enqueue(logline::LinesDropped(dropped_) + "\n", dropped_ + 1);
  dropped_ = 0;
  lastDropped_.clear();
}

bool ServerLog::Write(const std::string &line) {
  // An empty backlog takes a line of any length. Otherwise a failed Flush may still have made
  // room, so the size is tested again: with a limit of 100, 90 bytes waiting and a line of 15, 106
  // is too much, but once a 40-byte entry has left, 66 fits.
  if (!backlog_.empty() && backlogBytes_ + line.size() + 1 > backlogLimit_ && !Flush() &&
      backlogBytes_ + line.size() + 1 > backlogLimit_) {
    ++dropped_;
    lastDropped_ = line;
    return false;
  }
  if (dropped_ > 0) EnqueueLostCount();
  Enqueue(line + "\n");
  return Flush();
}

bool ServerLog::Flush() {
  unsigned long long waited = backlog_.size();
  while (!backlog_.empty()) {
    const std::string &front = backlog_.front().text;
    std::string error;
    // Resumes inside a partly written line: after 30 of 80 bytes, the other 50 are passed. Entries
    // end in a line feed, so the length is never 0 and a result of 0 means the sink took nothing.
    long written = sink_->Write(front.data() + frontWritten_, front.size() - frontWritten_, error);
    if (written <= 0) {
      lastError_ = written == 0 ? "the log file takes no more data" : error;
      // Only the first of several failures in a row is reported; later ones just update
      // lastError_.
      if (!failing_) {
        failing_ = true;
        reporter_(SystemLogLevel::error, lastError_ + "; keeping its lines in memory until it can be written");
      }
      return false;
    }
    frontWritten_ += static_cast<std::size_t>(written);
    if (frontWritten_ == front.size()) {
      // front refers into the deque, so its size is needed before pop_front destroys it. Until
      // then a partly written line counts in full against the bound.
      backlogBytes_ -= front.size();
      backlogLines_ -= backlog_.front().lines;
      backlog_.pop_front();
      frontWritten_ = 0;
    }
    // Queues the lost count as soon as the older lines are out, and the loop then writes it too,
    // so true means that nothing is owed.
    if (backlog_.empty() && dropped_ > 0) EnqueueLostCount();
  }
  if (failing_) {
    failing_ = false;
    reporter_(SystemLogLevel::notice,
              "the log can be written again; " + std::to_string(waited) + " waiting lines are in it now");
  }
  return true;
}

unsigned long long ServerLog::Finish() {
  if (backlog_.empty() && dropped_ == 0) return 0;
  if (Flush()) return 0;
  auto withoutLineEnd = [](const std::string &text) { return text.substr(0, text.size() - 1); };
  // Two waiting lines and five dropped ones give 7. A partly written line counts as lost.
  const unsigned long long lost = backlogLines_ + dropped_;
  const std::string first = withoutLineEnd(backlog_.front().text);
  // Dropped lines are newer than everything queued, since the next accepted line turns them into
  // an entry first.
  const std::string last = dropped_ > 0 ? lastDropped_ : withoutLineEnd(backlog_.back().text);
  reporter_(SystemLogLevel::error, "stopped with " + std::to_string(lost) + (lost == 1 ? " line" : " lines") +
                                       " of its log not written (" + lastError_ + "); the first: \"" + first +
                                       "\"; the last: \"" + last + "\"");
  backlog_.clear();
  backlogBytes_ = 0;
  backlogLines_ = 0;
  // A leftover offset would cut the start off the next line queued.
  frontWritten_ = 0;
  dropped_ = 0;
  lastDropped_.clear();
  return lost;
}

bool AppendToLog(const std::string &path, const std::string &line) {
  // InspectPath and OpenLogFile both throw, so both stay inside the try and the caller sees only
  // false.
  try {
    std::unique_ptr<LogSink> sink = OpenLogFile(
        path, InspectPath(path).kind == PathKind::other ? LogOpenMode::appendExisting : LogOpenMode::appendOrCreate);
    std::string text = line + "\n", error;
    std::size_t done = 0;
    while (done < text.size()) {
      long written = sink->Write(text.data() + done, text.size() - done, error);
      if (written <= 0) return false;
      done += static_cast<std::size_t>(written);
    }
    return true;
  } catch (const std::exception &) {
    return false;
  }
}

}  // namespace kiv::server
