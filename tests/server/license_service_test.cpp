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
std::vector<std::string> markersIn(const std::string &line) {
  std::vector<std::string> found;
  for (const char *marker : kMarkers)
    if (line.find(marker) != std::string::npos) found.push_back(marker);
  return found;
}

kiv::server::LicenseService makeService() {
  return kiv::server::LicenseService(
      kiv::server::parseLicenseText("FEATURE CADpro 2\nFEATURE MeshGen 1 60\n", "/lic/kiv.lic"));
}

const std::time_t kT0 = 1797595200;  // a moment in December 2026

long long ms(std::time_t seconds) { return static_cast<long long>(seconds) * 1000; }

std::string clock(std::time_t when) {
  char buffer[16];
  struct tm parts {};
  localtime_r(&when, &parts);
  std::strftime(buffer, sizeof buffer, "%H:%M:%S", &parts);
  return buffer;
}

TEST(LicenseService, CheckoutAndCheckinWriteOneRequestEach) {
  kiv::server::LicenseService service = makeService();
  kiv::server::RequestOutcome out = service.handle("CHECKOUT alice ws1 CADpro", ms(kT0));
  EXPECT_EQ(out.reply, "GRANTED 1");
  EXPECT_FALSE(out.stop);
  EXPECT_EQ(out.logLines, (Lines{"processing request: checkout", "client alice on ws1 requesting [1--1797595200]",
                                 "<app: CADpro> startup @ " + clock(kT0), "Authorized", "waiting for request"}));
  EXPECT_EQ(service.inUse("CADpro"), 1);

  out = service.handle("CHECKIN 1", ms(kT0 + 90));
  EXPECT_EQ(out.reply, "RELEASED 1");
  EXPECT_EQ(out.logLines, (Lines{"processing request: checkin", "client alice on ws1 requesting [1--1797595290]",
                                 "<app: CADpro> shutdown @ " + clock(kT0 + 90), "Authorized", "waiting for request"}));
  EXPECT_EQ(service.inUse("CADpro"), 0);
}

TEST(LicenseService, DeniedRequestsAreNeverAuthorized) {
  kiv::server::LicenseService service = makeService();
  ASSERT_EQ(service.handle("CHECKOUT a m1 MeshGen", ms(kT0)).reply, "GRANTED 1");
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
    kiv::server::RequestOutcome out = service.handle(c.request, ms(kT0));
    EXPECT_EQ(out.reply, c.reply);
    ASSERT_GE(out.logLines.size(), 3u);
    bool isCheckout = std::string(c.request).rfind("CHECKOUT", 0) == 0;
    EXPECT_EQ(out.logLines.front(), isCheckout ? "processing request: checkout" : "processing request: checkin");
    EXPECT_EQ(out.logLines[out.logLines.size() - 2], c.deniedLine);
    EXPECT_EQ(out.logLines.back(), "waiting for request");
    for (const std::string &line : out.logLines) EXPECT_NE(line, "Authorized");
  }
  EXPECT_EQ(service.inUse("MeshGen"), 1);
}

TEST(LicenseService, IdsGrowAlsoOverDeniedRequests) {
  kiv::server::LicenseService service = makeService();
  EXPECT_EQ(service.handle("CHECKOUT a m MeshGen", ms(kT0)).reply, "GRANTED 1");
  EXPECT_EQ(service.handle("CHECKOUT b m MeshGen", ms(kT0)).reply.rfind("DENIED", 0), 0u);
  EXPECT_EQ(service.handle("CHECKOUT c m CADpro", ms(kT0)).reply, "GRANTED 3");
  EXPECT_EQ(service.handle("CHECKIN 1", ms(kT0)).reply, "RELEASED 1");
  EXPECT_EQ(service.handle("CHECKOUT d m MeshGen", ms(kT0)).reply, "GRANTED 4");
}

TEST(LicenseService, ALeaseExpiresAfterItsTimeout) {
  kiv::server::LicenseService service = makeService();
  service.handle("CHECKOUT bob ws2 MeshGen", ms(kT0));
  service.handle("CHECKOUT eve ws3 CADpro", ms(kT0));
  EXPECT_EQ(service.nextExpiryMs(), ms(kT0 + 60));
  EXPECT_TRUE(service.expireDue(ms(kT0 + 60) - 1).empty());  // a lease lasts its full time
  EXPECT_EQ(service.expireDue(ms(kT0 + 61)), (Lines{"user bob @ ws2 has expired! [1--1797595261]"}));
  EXPECT_EQ(service.inUse("MeshGen"), 0);
  EXPECT_EQ(service.nextExpiryMs(), 0);
  EXPECT_EQ(service.handle("CHECKIN 1", ms(kT0 + 62)).reply, "DENIED no license out under id 1");
  EXPECT_TRUE(service.expireDue(ms(kT0 + 100000)).empty());  // CADpro has no timeout
}

TEST(LicenseService, MalformedRequestsGetAnErrorAndNoLogLine) {
  kiv::server::LicenseService service = makeService();
  for (const char *request : {"", "HELLO", "CHECKOUT alice ws1", "CHECKOUT alice ws1 CADpro extra",
                              "CHECKOUT Authorized ws1 CADpro", "CHECKOUT al]ice ws1 CADpro", "CHECKIN", "CHECKIN 0",
                              "CHECKIN -1", "CHECKIN 12abc", "CHECKIN 99999999999999999999", "STATUS now", "stop"}) {
    kiv::server::RequestOutcome out = service.handle(request, ms(kT0));
    EXPECT_EQ(out.reply.rfind("ERROR ", 0), 0u) << request << " -> " << out.reply;
    EXPECT_TRUE(out.logLines.empty()) << request;
    EXPECT_FALSE(out.stop);
  }
  EXPECT_EQ(service.handle("CHECKOUT a b CADpro", ms(kT0)).reply, "GRANTED 1");
}

TEST(LicenseService, StatusListsFeaturesAndLeases) {
  kiv::server::LicenseService service = makeService();
  service.handle("CHECKOUT bob ws2 MeshGen", ms(kT0));
  EXPECT_EQ(service.handle("STATUS", ms(kT0)).reply,
            "FEATURE CADpro 2 0 0\n"
            "FEATURE MeshGen 1 1 60\n"
            "LEASE 1 MeshGen bob ws2 1797595200 1797595260\n"
            "END");
}

TEST(LicenseService, StopLogsTheShutdown) {
  kiv::server::LicenseService service = makeService();
  kiv::server::RequestOutcome out = service.handle("STOP", ms(kT0));
  EXPECT_TRUE(out.stop);
  EXPECT_EQ(out.reply, "STOPPING");
  EXPECT_EQ(out.logLines, (Lines{"server shutdown @ " + kiv::server::ctimeText(kT0)}));
}

// Each line the server writes starts with its own marker (an expiry line with
// "user ") and holds no other kind's marker, also with names that come close.
TEST(LicenseService, EveryLogLineHoldsOnlyItsOwnMarker) {
  kiv::server::LicenseService service(kiv::server::parseLicenseText(
      "FEATURE clients 1 5\nFEATURE on 1\nFEATURE Authorize 1\nFEATURE server 1\n", "/lic/kiv.lic"));
  std::vector<std::pair<std::string, std::string>> lines = {
      {kiv::server::logline::start(kT0), "Start at     :"},
      {kiv::server::logline::shutdown(kT0), "server shutdown @ "},
  };
  auto collect = [&](const Lines &produced) {
    for (const std::string &line : produced) {
      std::string marker;
      for (const char *candidate : kMarkers)
        if (line.rfind(candidate, 0) == 0) marker = candidate;
      if (line.rfind("user ", 0) == 0) marker = "has expired! [";
      lines.push_back({line, marker});
    }
  };
  collect(service.handle("CHECKOUT clients on clients", ms(kT0)).logLines);
  collect(service.handle("CHECKOUT requesting waiting on", ms(kT0)).logLines);
  collect(service.handle("CHECKOUT on clients clients", ms(kT0)).logLines);
  collect(service.handle("CHECKOUT has expired Authorize", ms(kT0)).logLines);
  collect(service.handle("CHECKOUT server has server", ms(kT0)).logLines);
  collect(service.handle("CHECKOUT processing. server Unknown", ms(kT0)).logLines);
  collect(service.handle("CHECKIN 2", ms(kT0)).logLines);
  collect(service.handle("CHECKIN 9", ms(kT0)).logLines);
  collect(service.expireDue(ms(kT0 + 10)));
  for (const auto &[line, marker] : lines) {
    EXPECT_LE(line.size(), 255u) << line;
    if (line.rfind("Denied: ", 0) == 0) {
      EXPECT_TRUE(markersIn(line).empty()) << line;
      continue;
    }
    ASSERT_FALSE(marker.empty()) << "no marker of its kind in: " << line;
    EXPECT_EQ(markersIn(line), std::vector<std::string>{marker}) << line;
  }
}

TEST(LicenseService, LongestNamesStayWithinALogLine) {
  std::string name(63, 'x');
  kiv::server::LicenseService service(kiv::server::parseLicenseText("FEATURE " + name + " 1 1\n", "/lic/kiv.lic"));
  Lines produced = service.handle("CHECKOUT " + name + " " + name + " " + name, ms(kT0)).logLines;
  for (const std::string &line : service.expireDue(ms(kT0 + 5))) produced.push_back(line);
  ASSERT_EQ(produced.size(), 6u);
  for (const std::string &line : produced) EXPECT_LE(line.size(), 255u) << line;
}

}  // namespace
