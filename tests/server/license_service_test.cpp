/*
 * Drives a LicenseService with request lines and checks the reply, the log lines and the stop flag
 * of each outcome. Time is passed in as milliseconds with every call, so leases run out without
 * waiting. Ids and leases build up inside one service object, which makes the order of calls
 * within a test matter; each test therefore starts with a new service. Log lines are checked word
 * by word because other programs tell them apart by markers in their text.
 */
#include "lib/license_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/server_log.h"

namespace {

using Lines = std::vector<std::string>;

// The markers by which the managers tell the kinds of log lines apart.
const char *const kMarkers[] = {"Start at     :", "server shutdown @ ",  "Authorized", "processing request",
                                "has expired! [", "waiting for request", "client ",    "<app: "};

// Markers held anywhere in a line.
std::vector<std::string> MarkersIn(const std::string &line) {
  // The result follows the order of kMarkers and names a marker once even if the line repeats it,
  // so it can be compared with a one-element list.
  std::vector<std::string> found;
  for (const char *marker : kMarkers)
    if (line.find(marker) != std::string::npos) found.push_back(marker);
  return found;
}

// CADpro has two licenses and no timeout; MeshGen has a single one that lapses after 60 seconds.
// One check-out thus uses up MeshGen and leaves CADpro free.
kiv::server::LicenseService MakeService() {
  return kiv::server::LicenseService(
      kiv::server::ParseLicenseText("FEATURE CADpro 2\nFEATURE MeshGen 1 60\n", "/lic/kiv.lic"));
}

const std::time_t kT0 = 1797595200;  // a moment in December 2026

// The service takes milliseconds, while its log lines and STATUS answers show whole seconds.
// Widening before the multiplication keeps the product from overflowing a narrower type.
long long Ms(std::time_t seconds) { return static_cast<long long>(seconds) * 1000; }

// Formats in the local time zone, as the expected startup and shutdown lines need, so no fixed
// hour can be written into the tests.
std::string Clock(std::time_t when) {
  char buffer[16];
  struct tm parts {};
  localtime_r(&when, &parts);
  std::strftime(buffer, sizeof buffer, "%H:%M:%S", &parts);
  return buffer;
}

// The bracket holds the lease id and the time of the request in seconds: check-out at kT0 gives
// [1--1797595200], check-in 90 seconds later [1--1797595290]. The check-in names only the id, so
// user, machine and feature in its lines come from the stored lease.
TEST(LicenseService, CheckoutAndCheckinWriteOneRequestEach) {
  kiv::server::LicenseService service = MakeService();
  kiv::server::RequestOutcome out = service.Handle("CHECKOUT alice ws1 CADpro", Ms(kT0));
  EXPECT_EQ(out.reply, "GRANTED 1");
  EXPECT_FALSE(out.stop);
  EXPECT_EQ(out.logLines, (Lines{"processing request: checkout", "client alice on ws1 requesting [1--1797595200]",
                                 "<app: CADpro> startup @ " + Clock(kT0), "Authorized", "waiting for request"}));
  EXPECT_EQ(service.InUse("CADpro"), 1);

  out = service.Handle("CHECKIN 1", Ms(kT0 + 90));
  EXPECT_EQ(out.reply, "RELEASED 1");
  EXPECT_EQ(out.logLines, (Lines{"processing request: checkin", "client alice on ws1 requesting [1--1797595290]",
                                 "<app: CADpro> shutdown @ " + Clock(kT0 + 90), "Authorized", "waiting for request"}));
  EXPECT_EQ(service.InUse("CADpro"), 0);
}

TEST(LicenseService, DeniedRequestsAreNeverAuthorized) {
  kiv::server::LicenseService service = MakeService();
  // Takes the only MeshGen license, so that the first case below fails for want of a free one.
  ASSERT_EQ(service.Handle("CHECKOUT a m1 MeshGen", Ms(kT0)).reply, "GRANTED 1");
  struct Case {
    const char *request;
    const char *reply;
    const char *deniedLine;
  } cases[] = {
      {"CHECKOUT b m2 MeshGen", "DENIED no free license of MeshGen", "Denied: no free license of MeshGen"},
      {"CHECKOUT b m2 Nothing", "DENIED unknown feature Nothing", "Denied: unknown feature Nothing"},
      {"CHECKIN 77", "DENIED no license out under id 77", "Denied: no license out under id 77"},
  };
  for (const Case &c : cases) {
    kiv::server::RequestOutcome out = service.Handle(c.request, Ms(kT0));
    EXPECT_EQ(out.reply, c.reply);
    // Must stop the test when lines are missing: size() is unsigned, and size() - 2 would wrap
    // around on a shorter list.
    ASSERT_GE(out.logLines.size(), 3u);
    bool isCheckout = std::string(c.request).rfind("CHECKOUT", 0) == 0;
    EXPECT_EQ(out.logLines.front(), isCheckout ? "processing request: checkout" : "processing request: checkin");
    EXPECT_EQ(out.logLines[out.logLines.size() - 2], c.deniedLine);
    EXPECT_EQ(out.logLines.back(), "waiting for request");
    for (const std::string &line : out.logLines) EXPECT_NE(line, "Authorized");
  }
  // Still 1: neither the refused check-outs nor the check-in of an unknown id changed the count.
  EXPECT_EQ(service.InUse("MeshGen"), 1);
}

// The refused second request uses up id 2, so the next grant is 3. A check-in takes no new id and
// does not free the old one, hence 4 after the release of 1.
TEST(LicenseService, IdsGrowAlsoOverDeniedRequests) {
  kiv::server::LicenseService service = MakeService();
  EXPECT_EQ(service.Handle("CHECKOUT a m MeshGen", Ms(kT0)).reply, "GRANTED 1");
  EXPECT_EQ(service.Handle("CHECKOUT b m MeshGen", Ms(kT0)).reply.rfind("DENIED", 0), 0u);
  EXPECT_EQ(service.Handle("CHECKOUT c m CADpro", Ms(kT0)).reply, "GRANTED 3");
  EXPECT_EQ(service.Handle("CHECKIN 1", Ms(kT0)).reply, "RELEASED 1");
  EXPECT_EQ(service.Handle("CHECKOUT d m MeshGen", Ms(kT0)).reply, "GRANTED 4");
}

TEST(LicenseService, ALeaseExpiresAfterItsTimeout) {
  kiv::server::LicenseService service = MakeService();
  service.Handle("CHECKOUT bob ws2 MeshGen", Ms(kT0));
  service.Handle("CHECKOUT eve ws3 CADpro", Ms(kT0));
  // Only bob's lease has an end; eve's CADpro lease has none and does not count here. Once no
  // lease with an end is left, the result is 0.
  EXPECT_EQ(service.NextExpiryMs(), Ms(kT0 + 60));
  EXPECT_TRUE(service.ExpireDue(Ms(kT0 + 60) - 1).empty());  // a lease lasts its full time
  // The line carries the time of the call, kT0 + 61, not the moment the lease ran out, kT0 + 60.
  EXPECT_EQ(service.ExpireDue(Ms(kT0 + 61)), (Lines{"user bob @ ws2 has expired! [1--1797595261]"}));
  EXPECT_EQ(service.InUse("MeshGen"), 0);
  EXPECT_EQ(service.NextExpiryMs(), 0);
  EXPECT_EQ(service.Handle("CHECKIN 1", Ms(kT0 + 62)).reply, "DENIED no license out under id 1");
  EXPECT_TRUE(service.ExpireDue(Ms(kT0 + 100000)).empty());  // CADpro has no timeout
}

// Covers wrong word counts, forbidden names, ids that are zero, negative, followed by letters or
// too large for 64 bits, and a keyword in lower case.
TEST(LicenseService, MalformedRequestsGetAnErrorAndNoLogLine) {
  kiv::server::LicenseService service = MakeService();
  for (const char *request : {"", "HELLO", "CHECKOUT alice ws1", "CHECKOUT alice ws1 CADpro extra",
                              "CHECKOUT Authorized ws1 CADpro", "CHECKOUT al]ice ws1 CADpro", "CHECKIN", "CHECKIN 0",
                              "CHECKIN -1", "CHECKIN 12abc", "CHECKIN 99999999999999999999", "STATUS now", "stop"}) {
    kiv::server::RequestOutcome out = service.Handle(request, Ms(kT0));
    EXPECT_EQ(out.reply.rfind("ERROR ", 0), 0u) << request << " -> " << out.reply;
    EXPECT_TRUE(out.logLines.empty()) << request;
    EXPECT_FALSE(out.stop);
  }
  // Id 1 shows that malformed requests use up no id, unlike denied ones.
  EXPECT_EQ(service.Handle("CHECKOUT a b CADpro", Ms(kT0)).reply, "GRANTED 1");
}

TEST(LicenseService, StatusListsFeaturesAndLeases) {
  kiv::server::LicenseService service = MakeService();
  service.Handle("CHECKOUT bob ws2 MeshGen", Ms(kT0));
  // A feature line gives name, licenses, licenses in use and timeout; a lease line gives id,
  // feature, user, machine, start and end, here 1797595200 + 60. The reply ends in END without a
  // newline.
  EXPECT_EQ(service.Handle("STATUS", Ms(kT0)).reply,
            "FEATURE CADpro 2 0 0\n"
            "FEATURE MeshGen 1 1 60\n"
            "LEASE 1 MeshGen bob ws2 1797595200 1797595260\n"
            "END");
}

TEST(LicenseService, StopLogsTheShutdown) {
  kiv::server::LicenseService service = MakeService();
  kiv::server::RequestOutcome out = service.Handle("STOP", Ms(kT0));
  EXPECT_TRUE(out.stop);
  EXPECT_EQ(out.reply, "STOPPING");
  // The shutdown line stands alone: no "waiting for request" follows it, as it does after a
  // check-out or check-in.
  EXPECT_EQ(out.logLines, (Lines{"server shutdown @ " + kiv::server::CtimeText(kT0)}));
}

// Each line the server writes starts with its own marker (an expiry line with
// "user ") and holds no other kind's marker, also with names that come close.
TEST(LicenseService, EveryLogLineHoldsOnlyItsOwnMarker) {
  kiv::server::LicenseService service(kiv::server::ParseLicenseText(
      "FEATURE clients 1 5\nFEATURE on 1\nFEATURE Authorize 1\nFEATURE server 1\n", "/lic/kiv.lic"));
  std::vector<std::pair<std::string, std::string>> lines = {
      {kiv::server::logline::Start(kT0), "Start at     :"},
      {kiv::server::logline::Shutdown(kT0), "server shutdown @ "},
  };
  // Works out the expected marker from how a line begins. An expiry line is the exception, as its
  // marker stands in the middle. If nothing matches, the marker stays empty, which the loop below
  // accepts for "Denied: " lines only.
  auto collect = [&](const Lines &produced) {
    for (const std::string &line : produced) {
      std::string marker;
      for (const char *candidate : kMarkers)
        if (line.rfind(candidate, 0) == 0) marker = candidate;
      if (line.rfind("user ", 0) == 0) marker = "has expired! [";
      lines.push_back({line, marker});
    }
  };
  collect(service.Handle("CHECKOUT clients on clients", Ms(kT0)).logLines);
  collect(service.Handle("CHECKOUT requesting waiting on", Ms(kT0)).logLines);
  // The only "clients" license went out in the first request, so this one is denied and adds a
  // "Denied: " line to the check.
  collect(service.Handle("CHECKOUT on clients clients", Ms(kT0)).logLines);
  collect(service.Handle("CHECKOUT has expired Authorize", Ms(kT0)).logLines);
  collect(service.Handle("CHECKOUT server has server", Ms(kT0)).logLines);
  collect(service.Handle("CHECKOUT processing. server Unknown", Ms(kT0)).logLines);
  collect(service.Handle("CHECKIN 2", Ms(kT0)).logLines);
  collect(service.Handle("CHECKIN 9", Ms(kT0)).logLines);
  // Ten seconds are past the 5-second timeout of "clients", which adds an expiry line.
  collect(service.ExpireDue(Ms(kT0 + 10)));
  for (const auto &[line, marker] : lines) {
    EXPECT_LE(line.size(), 255u) << line;
    if (line.rfind("Denied: ", 0) == 0) {
      EXPECT_TRUE(MarkersIn(line).empty()) << line;
      continue;
    }
    ASSERT_FALSE(marker.empty()) << "no marker of its kind in: " << line;
    EXPECT_EQ(MarkersIn(line), std::vector<std::string>{marker}) << line;
  }
}

TEST(LicenseService, LongestNamesStayWithinALogLine) {
  std::string name(63, 'x');
  kiv::server::LicenseService service(kiv::server::ParseLicenseText("FEATURE " + name + " 1 1\n", "/lic/kiv.lic"));
  Lines produced = service.Handle("CHECKOUT " + name + " " + name + " " + name, Ms(kT0)).logLines;
  for (const std::string &line : service.ExpireDue(Ms(kT0 + 5))) produced.push_back(line);
  // Five lines of a granted check-out plus one expiry line. The exact count proves that the
  // 63-character names were accepted, so the length check cannot pass on an empty list.
  ASSERT_EQ(produced.size(), 6u);
  for (const std::string &line : produced) EXPECT_LE(line.size(), 255u) << line;
}

}  // namespace
