// Logs, zones and lookups for the tests of the usage summary.
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "summary_figures.h"
#include "summary_history.h"
#include "summary_output.h"
#include "test_logs.h"

namespace kiv::summary {

using testlog::CheckIn;
using testlog::CheckOut;
using testlog::Expiry;
inline constexpr long T = testlog::kNoon;  // 2025-12-18 12:00:00 UTC

// The zone of one test; the tests run in UTC.
class ZoneScope {
 public:
  explicit ZoneScope(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// The server's start and shutdown lines, with the time as ctime writes it.
using testlog::CtimeText;
inline std::string Start(long time) { return "Start at     : " + CtimeText(time) + "\nwaiting for request\n"; }
inline std::string Shutdown(long time) { return "server shutdown @ " + CtimeText(time) + "\n"; }

// A check-out that the server refused.
inline std::string Refused(const std::string &user, const std::string &machine, long id, long time,
                           const std::string &software) {
  return "processing request: checkout\nclient " + user + " on " + machine + " requesting [" + std::to_string(id) +
         "--" + std::to_string(time) + "]\n<app: " + software + "> startup @ " + testlog::Clock(time) +
         "\nDenied: no free license of " + software + "\nwaiting for request\n";
}

inline long Utc(int year, int month, int day, int hour, int minute = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return static_cast<long>(timegm(&tm));
}

// The whole output of `history`'s summary in one format.
inline std::string Output(Format format, const History &history, const SummaryOptions &options = {},
                          const SummaryTitle &title = {}) {
  const Summary summary = Summarize(history, options);
  return SummaryText(format, summary, AllPeriods(history, summary, options), history.names, title);
}

inline Summary Of(const std::vector<std::string> &logs, History &history, const SummaryOptions &options = {}) {
  std::vector<std::string_view> views(logs.begin(), logs.end());
  history = HistoryOfTexts(views);
  return Summarize(history, options);
}

inline const SoftwareFigures &SoftwareOf(const Figures &figures, const History &history, const std::string &name) {
  for (const SoftwareFigures &f : figures.software) {
    if (history.names.Name(f.software) == name) return f;
  }
  static const SoftwareFigures kNone;
  ADD_FAILURE() << "no software " << name;
  return kNone;
}

inline const HolderFigures &HolderOf(const std::vector<HolderFigures> &holders, const History &history,
                                     const std::string &name) {
  for (const HolderFigures &f : holders) {
    if (history.names.Name(f.name) == name) return f;
  }
  static const HolderFigures kNone;
  ADD_FAILURE() << "no user or machine " << name;
  return kNone;
}

}  // namespace kiv::summary
