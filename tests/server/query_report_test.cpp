/*
 * Compares the text of FormatQueryReport with expected reports, given a parsed license and a
 * server answer built by hand, so no server is needed. The part drawn from the license file comes
 * first and stays the same whatever the server says. The server part then shows a reason for
 * silence, the usage figures, or the raw reply when it cannot be understood.
 */
#include "lib/query_report.h"

#include <gtest/gtest.h>

#include <string>

namespace {

kiv::server::LicenseFile License() {
  return kiv::server::ParseLicenseText("FEATURE CADpro 12\nFEATURE MeshGen 1 90\n", "/lic/kiv.lic");
}

// Names fill a column of 15 characters followed by one space. A count of 1 takes the singular, and
// the lease end is mentioned only for a feature with a timeout.
const std::string kFeatures =
    "License file : /lic/kiv.lic\n"
    "Socket       : /lic/kiv.lic.sock\n"
    "Features     : 2\n"
    "  CADpro          12 licenses\n"
    "  MeshGen         1 license, a lease ends after 90 s\n";

kiv::server::ServerAnswer Answered(const std::string &reply) { return {kiv::server::ServerReach::answered, reply, ""}; }

// Two kinds of failure, refused and failed, share the words "not reachable"; the detail in
// brackets is what tells them apart for the reader.
TEST(QueryReport, SaysWhyTheServerDidNotAnswer) {
  struct Case {
    kiv::server::ServerReach reach;
    const char *state;
  } cases[] = {
      {kiv::server::ServerReach::notRunning, "not running"}, {kiv::server::ServerReach::busy, "busy"},
      {kiv::server::ServerReach::noAnswer, "not answering"}, {kiv::server::ServerReach::refused, "not reachable"},
      {kiv::server::ServerReach::failed, "not reachable"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kiv::server::FormatQueryReport(License(), {c.reach, "", "why it failed"}),
              kFeatures + "Server       : " + c.state + " (why it failed)\n");
}

TEST(QueryReport, ServerIdle) {
  EXPECT_EQ(kiv::server::FormatQueryReport(License(), Answered("FEATURE CADpro 12 0 0\nFEATURE MeshGen 1 0 90\nEND")),
            kFeatures +
                "Server       : running, 0 licenses in use\n"
                "  CADpro          0 of 12 in use\n"
                "  MeshGen         0 of 1 in use\n");
}

// Twelve leases give ten lines and "and 2 more", while the total still counts all twelve.
TEST(QueryReport, ListsAtMostTenLeases) {
  std::string reply = "FEATURE CADpro 12 12 0\nFEATURE MeshGen 1 0 90\n";
  for (int id = 1; id <= 12; ++id)
    reply += "LEASE " + std::to_string(id) + " CADpro u" + std::to_string(id) + " m 0 0\n";
  std::string report = kiv::server::FormatQueryReport(License(), Answered(reply + "END"));
  EXPECT_NE(report.find("Server       : running, 12 licenses in use\n"), std::string::npos);
  // The search text stops before the start time, whose wording is left out of this check.
  EXPECT_NE(report.find("  #10   CADpro          u10 on m since "), std::string::npos) << report;
  EXPECT_EQ(report.find("u11 on m"), std::string::npos);
  // The last 17 characters are exactly this closing line with its newline, so nothing may follow
  // it.
  EXPECT_EQ(report.substr(report.size() - 17), "  ... and 2 more\n");
}

// The second reply has a proper feature line but lacks END, so it counts as incomplete and is not
// shown as usage. An empty reply is handled the same way.
TEST(QueryReport, AnUnexpectedAnswerIsShownNotTrusted) {
  for (const char *reply : {"ERROR unknown request", "FEATURE CADpro 12 0 0", ""}) {
    std::string report = kiv::server::FormatQueryReport(License(), Answered(reply));
    EXPECT_EQ(report, kFeatures + "Server       : answers, but not as expected: " + reply + "\n");
  }
}

// Forty characters overflow the name column. The name is printed whole and one space still
// separates it from the next value, in all three kinds of line.
TEST(QueryReport, ALongNameNeverRunsIntoTheNextColumn) {
  std::string name(40, 'F');
  kiv::server::LicenseFile wide = kiv::server::ParseLicenseText("FEATURE " + name + " 3\n", "/lic/kiv.lic");
  std::string report =
      kiv::server::FormatQueryReport(wide, Answered("FEATURE " + name + " 3 1 0\nLEASE 7 " + name + " u m 0 0\nEND"));
  EXPECT_NE(report.find("  " + name + " 3 licenses\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  " + name + " 1 of 3 in use\n"), std::string::npos) << report;
  EXPECT_NE(report.find("  #7    " + name + " u on m since "), std::string::npos) << report;
}

}  // namespace
