// Small builders of server log text for the reading tests.
#pragma once

#include <ctime>
#include <string>

namespace kiv::testlog {

// 2025-12-18 12:00:00 UTC, and its time text.
inline constexpr long kNoon = 1766059200;

// `time` in the local zone (the server's, when a test writes a log as a
// server in some zone would), in strftime's `format`.
inline std::string LocalTimeText(long time, const char *format) {
  const std::time_t t = time;
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  return std::string(text, std::strftime(text, sizeof text, format, &tm));
}

// The server's clock at `time` as it writes it after "startup @ ".
inline std::string Clock(long time) { return LocalTimeText(time, "%H:%M:%S"); }

// A start or shutdown time as our server writes it, in ctime's form.
inline std::string CtimeText(long time) { return LocalTimeText(time, "%a %b %e %H:%M:%S %Y"); }

// One request as our server writes it: opened, client line, application
// line (check-out with "startup @", check-in with "shutdown @"),
// authorized and committed.
inline std::string Request(const std::string &user, const std::string &machine, long id, long time,
                           const std::string &software, bool startup) {
  return "processing request\n"
         "client " +
         user + " on " + machine + " requesting [" + std::to_string(id) + "--" + std::to_string(time) +
         "]\n"
         "<app: " +
         software + "> " + (startup ? "startup" : "shutdown") + " @ " + Clock(time) +
         "\n"
         "Authorized\n"
         "waiting for request\n";
}

inline std::string CheckOut(const std::string &user, const std::string &machine, long id, long time,
                            const std::string &software = "CADpro") {
  return Request(user, machine, id, time, software, true);
}

inline std::string CheckIn(const std::string &user, const std::string &machine, long id, long time,
                           const std::string &software = "CADpro") {
  return Request(user, machine, id, time, software, false);
}

inline std::string Expiry(const std::string &user, const std::string &machine, const std::string &bracket) {
  return "user " + user + " @ " + machine + " has expired! [" + bracket + "]\n";
}

}  // namespace kiv::testlog
