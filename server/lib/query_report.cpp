/*
 * Turns a license file and the outcome of a status request into the text shown to the user. The
 * license part is written from the file alone, so it appears even when the server cannot be
 * reached. Only an answered request has its reply parsed, line by line; the other outcomes become
 * one line carrying the error text. Rows are collected while parsing and added once the reply
 * proves complete, so a truncated reply never shows partial figures.
 */
#include "query_report.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <vector>

#include "local_time.h"
#include "words.h"

namespace kiv::server {

namespace {

// Keeps the report short enough for a message box.
constexpr int kMaxLeasesShown = 10;

// A column of at least width characters, always followed by a blank, so a
// long name never runs into the next column.
std::string Padded(const std::string &text, std::size_t width) {
  // With a width of 16, a text of 15 characters gets one blank and a text of 16 also gets one,
  // making that column 17 wide.
  return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

std::string Plural(long count, const char *one, const char *many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// epochText is in seconds; text that is not a number reads as 0 and shows the local time of the
// epoch. The result takes 8 characters and a terminator, which the buffer holds.
std::string TimeOfDay(const std::string &epochText) {
  std::time_t when = static_cast<std::time_t>(std::atoll(epochText.c_str()));
  struct tm parts = LocalTimeOf(when);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%H:%M:%S", &parts);
  return buffer;
}

void AppendServerStatus(std::string &report, const std::string &statusReply) {
  std::vector<std::string> features, leases;
  long total = 0;
  bool complete = false;
  std::istringstream in(statusReply);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> words = SplitWords(line);
    // Word 2 is the number of licenses and word 3 the number in use, which is also what the total
    // adds up. The word count is part of the match, so a line with more or fewer words is skipped
    // without an error.
    if (words.size() == 5 && words[0] == "FEATURE") {
      total += std::atol(words[3].c_str());
      features.push_back("  " + Padded(words[1], 16) + words[3] + " of " + words[2] + " in use\n");
    } else if (words.size() == 7 && words[0] == "LEASE") {
      leases.push_back("  #" + Padded(words[1], 5) + Padded(words[2], 16) + words[3] + " on " + words[4] + " since " +
                       TimeOfDay(words[5]) + "\n");
    } else if (words.size() == 1 && words[0] == "END") {
      complete = true;
    }
  }
  // Without an END line the reply may be cut short or be an error message, so its first 200
  // characters are shown in place of figures.
  if (!complete) {
    report += "Server       : answers, but not as expected: " + statusReply.substr(0, 200) + "\n";
    return;
  }
  report += "Server       : running, " + Plural(total, "license", "licenses") + " in use\n";
  for (const std::string &feature : features) report += feature;
  // With 13 leases, 10 rows are printed and the line after them says "... and 3 more"; with
  // exactly 10 that line is absent.
  for (std::size_t i = 0; i < leases.size() && i < kMaxLeasesShown; ++i) report += leases[i];
  if (leases.size() > kMaxLeasesShown)
    report += "  ... and " + std::to_string(leases.size() - kMaxLeasesShown) + " more\n";
}

}  // namespace

std::string FormatQueryReport(const LicenseFile &license, const ServerAnswer &status) {
  std::string report;
  report += "License file : " + license.path + "\n";
  report += "Socket       : " + license.socketPath + "\n";
  report += "Features     : " + std::to_string(license.features.size()) + "\n";
  for (const Feature &feature : license.features) {
    report += "  " + Padded(feature.name, 16) + Plural(feature.count, "license", "licenses");
    if (feature.timeoutSeconds > 0) report += ", a lease ends after " + std::to_string(feature.timeoutSeconds) + " s";
    report += "\n";
  }
  // There is no default case: a new ServerReach value needs its own case here, or the report ends
  // without a Server line.
  switch (status.reach) {
    case ServerReach::answered:
      AppendServerStatus(report, status.reply);
      break;
    case ServerReach::notRunning:
      report += "Server       : not running (" + status.error + ")\n";
      break;
    case ServerReach::busy:
      report += "Server       : busy (" + status.error + ")\n";
      break;
    case ServerReach::noAnswer:
      report += "Server       : not answering (" + status.error + ")\n";
      break;
    case ServerReach::refused:
    case ServerReach::failed:
      report += "Server       : not reachable (" + status.error + ")\n";
      break;
  }
  return report;
}

}  // namespace kiv::server
