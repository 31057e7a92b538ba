/*
 * Checks the four service actions, the wait for a starting service and the registry check made on
 * install, using fakes for the service manager, the registry, the clock and the message boxes. All
 * fakes write into one shared journal, so the tests compare the exact order of calls across them,
 * including closing handles and pausing. Each action ends with a refresh that opens the manager
 * again and reads the state afresh, and the outcome comes from that refresh. A failed step
 * therefore shows in the outcome only through the state it leaves behind. The fakes hold on to the
 * journal, so it has to be created first.
 */
#include "service_actions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_service_seams.h"

namespace {

using fakes::FakeClock;
using fakes::FakeMessageBoxes;
using fakes::FakeRegistry;
using fakes::FakeServiceManager;
using fakes::Journal;
using kiv::windows::ServiceOutcome;
using kiv::windows::ServiceStatus;

const std::string kKey = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// The calls of the Refresh that ends every action, by what it finds.
const std::string kRefreshFindsService =
    "open manager F003F; open KIVLicenseServer F01FF; query; close service; close manager";
const std::string kRefreshFindsNoService = "open manager F003F; open KIVLicenseServer F01FF; close manager";
const std::string kRefreshFindsNoManager = "open manager F003F";
// The registry check when the value is already 20.
const std::string kRegistryAlreadyFine = "open key " + kKey + " 1; read TcpTimedWaitDelay; close key";

enum class Action { Install, Start, Stop, Uninstall };

struct ActionCase {
  const char *name;
  Action action;
  // May be null, which leaves the fake as constructed: the manager opens, the service exists and
  // is stopped, and each call works.
  std::function<void(FakeServiceManager &)> setUp;
  ServiceOutcome outcome;
  // The whole expected journal, entries joined by "; ", with the calls of the closing refresh at
  // its end.
  std::string journal;
};

// Runs `action` on a fresh set of fakes; the journal holds every call in
// order, "take fields over" standing for the page's field exchange.
ServiceOutcome RunAction(Action action, FakeServiceManager &scm, FakeRegistry &registry, FakeClock &clock,
                         FakeMessageBoxes &boxes, Journal &journal) {
  std::string commandLine = "\"C:\\kiv\\kiv_lsrv.exe\" \"C:\\kiv\\kiv.lic\" \"C:\\kiv\\kiv_lsrv.log\"";
  switch (action) {
    case Action::Install:
      return kiv::windows::InstallKivService(scm, registry, boxes.Fn(), commandLine);
    case Action::Start:
      // The command line is fetched through a callback, because the fields are taken over in the
      // middle of the action: after the attempt to open the manager and before the service is
      // opened.
      return kiv::windows::StartKivService(scm, clock, [&] {
        journal.Add("take fields over");
        return commandLine;
      });
    case Action::Stop:
      return kiv::windows::StopKivService(scm, clock);
    case Action::Uninstall:
      return kiv::windows::UninstallKivService(scm, clock);
  }
  // Reached only with a value outside the enum, as each listed action returns from the switch.
  return ServiceOutcome::Other;
}

TEST(ServiceActions, EachActionWhenEachCallFails) {
  auto absent = [](FakeServiceManager &scm) { scm.serviceExists = false; };
  auto running = [](FakeServiceManager &scm) { scm.state = kiv::windows::kServiceStateRunning; };
  auto noManager = [](FakeServiceManager &scm) { scm.managerOpens = false; };
  // The part shared by all starts that get a manager. Starting asks for the access F01FF, while
  // stopping asks for just 20.
  const std::string startOpens = "open manager F003F; take fields over; open KIVLicenseServer F01FF; ";
  // The order in the journals is the point. Install checks the registry even if creation fails,
  // but not without a manager. Stop and uninstall pause 800 ms once the service was opened, even
  // if the control or delete call fails; a missing service skips the pause. Start pauses only
  // after its status could be read, so that the refresh does not look too early.
  const ActionCase cases[] = {
      {"install", Action::Install, absent, ServiceOutcome::Stopped,
       "open manager F003F; create KIVLicenseServer F01FF; close created service; close manager; " +
           kRegistryAlreadyFine + "; " + kRefreshFindsService},
      {"install, no manager: no registry check", Action::Install, noManager, ServiceOutcome::NoManager,
       "open manager F003F; " + kRefreshFindsNoManager},
      {"install, creation fails", Action::Install,
       [](FakeServiceManager &scm) {
         // Both switches are needed: with the service present the refresh would find it and report
         // it as stopped.
         scm.serviceExists = false;
         scm.createWorks = false;
       },
       ServiceOutcome::NotInstalled,
       "open manager F003F; create KIVLicenseServer F01FF; close manager; " + kRegistryAlreadyFine + "; " +
           kRefreshFindsNoService},
      {"install, service exists: creation fails silently, registry checked", Action::Install, nullptr,
       ServiceOutcome::Stopped,
       "open manager F003F; create KIVLicenseServer F01FF; close manager; " + kRegistryAlreadyFine + "; " +
           kRefreshFindsService},

      {"start", Action::Start, nullptr, ServiceOutcome::Running,
       startOpens + "change config; start; query; close service; close manager; sleep 800; " + kRefreshFindsService},
      {"start, no manager: fields still taken over", Action::Start, noManager, ServiceOutcome::NoManager,
       "open manager F003F; take fields over; " + kRefreshFindsNoManager},
      {"start, service missing", Action::Start, absent, ServiceOutcome::NotInstalled,
       startOpens + "close manager; " + kRefreshFindsNoService},
      {"start, configuration fails", Action::Start, [](FakeServiceManager &scm) { scm.changeWorks = false; },
       ServiceOutcome::Stopped, startOpens + "change config; close service; close manager; " + kRefreshFindsService},
      {"start, start fails", Action::Start, [](FakeServiceManager &scm) { scm.startWorks = false; },
       ServiceOutcome::Stopped,
       startOpens + "change config; start; close service; close manager; " + kRefreshFindsService},
      {"start, status unreadable", Action::Start, [](FakeServiceManager &scm) { scm.queryWorks = false; },
       ServiceOutcome::QueryFailed,
       startOpens + "change config; start; query; close service; close manager; " + kRefreshFindsService},

      {"stop", Action::Stop, running, ServiceOutcome::Stopped,
       "open manager F003F; open KIVLicenseServer 20; control 1; close service; close manager; sleep 800; " +
           kRefreshFindsService},
      {"stop, no manager", Action::Stop, noManager, ServiceOutcome::NoManager,
       "open manager F003F; " + kRefreshFindsNoManager},
      {"stop, service missing: no pause", Action::Stop, absent, ServiceOutcome::NotInstalled,
       "open manager F003F; open KIVLicenseServer 20; close manager; " + kRefreshFindsNoService},
      {"stop, control fails", Action::Stop,
       [](FakeServiceManager &scm) {
         // The service was running and the stop request fails, so the refresh still finds it
         // running. The failure shows in no other way.
         scm.state = kiv::windows::kServiceStateRunning;
         scm.controlWorks = false;
       },
       ServiceOutcome::Running,
       "open manager F003F; open KIVLicenseServer 20; control 1; close service; close manager; sleep 800; " +
           kRefreshFindsService},

      {"uninstall", Action::Uninstall, nullptr, ServiceOutcome::NotInstalled,
       "open manager F003F; open KIVLicenseServer F01FF; delete; close service; close manager; sleep 800; " +
           kRefreshFindsNoService},
      {"uninstall, no manager", Action::Uninstall, noManager, ServiceOutcome::NoManager,
       "open manager F003F; " + kRefreshFindsNoManager},
      {"uninstall, service missing: no pause", Action::Uninstall, absent, ServiceOutcome::NotInstalled,
       "open manager F003F; open KIVLicenseServer F01FF; close manager; " + kRefreshFindsNoService},
      {"uninstall, delete fails", Action::Uninstall, [](FakeServiceManager &scm) { scm.deleteWorks = false; },
       ServiceOutcome::Stopped,
       "open manager F003F; open KIVLicenseServer F01FF; delete; close service; close manager; sleep 800; " +
           kRefreshFindsService},
  };
  for (const ActionCase &c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeServiceManager scm(journal);
    FakeRegistry registry(journal);
    // A value of 20 is within the limit, so the registry check reads it once and neither asks nor
    // writes. That keeps the install journals free of message boxes.
    registry.value = 20;
    FakeClock clock(journal);
    FakeMessageBoxes boxes(journal);
    // An empty std::function throws when it is called, so the null entries of the table have to be
    // skipped.
    if (c.setUp) c.setUp(scm);
    EXPECT_EQ(RunAction(c.action, scm, registry, clock, boxes, journal), c.outcome);
    EXPECT_EQ(journal.Text(), c.journal);
    EXPECT_TRUE(scm.open.empty()) << "every service handle is closed";
    EXPECT_TRUE(registry.open.empty()) << "every key is closed";
    // None of the failures in the table may open a message box; the user learns of them through
    // the outcome alone.
    EXPECT_TRUE(boxes.shown.empty());
  }
}

// Each path gets its own pair of quotes, so blanks cannot split it, and an empty path still keeps
// its place as an empty argument.
TEST(ServiceActions, CommandLineQuotesTheThreePathsAsTheyStand) {
  struct Case {
    const char *server, *license, *log, *commandLine;
  };
  const Case cases[] = {
      {"C:\\kiv\\kiv_lsrv.exe", "C:\\kiv\\kiv.lic", "C:\\kiv\\kiv_lsrv.log",
       "\"C:\\kiv\\kiv_lsrv.exe\" \"C:\\kiv\\kiv.lic\" \"C:\\kiv\\kiv_lsrv.log\""},
      {"C:\\Program Files\\KIV\\kiv_lsrv.exe", "D:\\my licenses\\a b.lic", "kiv_lsrv.log",
       "\"C:\\Program Files\\KIV\\kiv_lsrv.exe\" \"D:\\my licenses\\a b.lic\" \"kiv_lsrv.log\""},
      {"", "", "", "\"\" \"\" \"\""},
  };
  for (const Case &c : cases) EXPECT_EQ(kiv::windows::ServiceCommandLine(c.server, c.license, c.log), c.commandLine);
}

TEST(ServiceActions, InstallAndStartRegisterTheServiceAlike) {
  Journal journal;
  FakeServiceManager scm(journal);
  // With no service present, install creates it, and the start that follows then finds one to
  // reconfigure.
  scm.serviceExists = false;
  FakeRegistry registry(journal);
  FakeClock clock(journal);
  FakeMessageBoxes boxes(journal);
  kiv::windows::InstallKivService(scm, registry, boxes.Fn(), "\"a.exe\" \"b.lic\" \"c.log\"");
  // Paths different from those of the install show that start writes its own command line into the
  // existing service.
  kiv::windows::StartKivService(scm, clock, [] { return std::string("\"new.exe\" \"new.lic\" \"new.log\""); });
  // Compares what was passed to the creation with what was passed to the change, so the two cannot
  // drift apart in name, type or start mode.
  for (const kiv::windows::ServiceConfig &config : {scm.created, scm.changed}) {
    EXPECT_EQ(config.name, "KIVLicenseServer");
    EXPECT_EQ(config.displayName, "KIV License Server");
    EXPECT_EQ(config.serviceType, 0x10u);
    EXPECT_EQ(config.startType, 2u);
    EXPECT_EQ(config.errorControl, 1u);
  }
  EXPECT_EQ(scm.created.commandLine, "\"a.exe\" \"b.lic\" \"c.log\"");
  EXPECT_EQ(scm.changed.commandLine, "\"new.exe\" \"new.lic\" \"new.log\"");
}

// The wait for the start, from the status read just after StartServiceA.
struct WaitCase {
  const char *name;
  // The fake clock's tick count when the wait begins, chosen so that one case can run over the end
  // of the 32-bit range.
  std::uint32_t startTick;
  // Passed in by the caller and not queried by the wait itself, so the first query comes after the
  // first pause.
  ServiceStatus first;
  // An empty optional stands for a query that fails.
  std::vector<std::optional<ServiceStatus>> later;  // what each later query answers
  std::vector<std::uint32_t> sleeps;                // the pauses made
};

ServiceStatus Pending(std::uint32_t checkPoint, std::uint32_t waitHint) {
  return {kiv::windows::kServiceStateStartPending, checkPoint, waitHint};
}
const ServiceStatus kRunning{kiv::windows::kServiceStateRunning, 0, 0};

TEST(ServiceActions, WaitForStart) {
  // Twenty identical answers are more than the wait may use. After three pauses the elapsed 3000
  // ms are not yet past the hint of 3000; after the fourth they are, so it gives up at 4000.
  const std::vector<std::optional<ServiceStatus>> stuckAt3s(20, Pending(0, 3000));
  std::vector<std::optional<ServiceStatus>> advancedOnce = {Pending(1, 3000)};
  // Together with the first entry and the final running state this makes 32 answers and so 32
  // pauses. They last far longer than the hint, which no longer limits the wait once the check
  // point differs from its first value.
  advancedOnce.insert(advancedOnce.end(), 30, Pending(1, 3000));  // far past the wait hint
  advancedOnce.push_back(kRunning);

  // The check point is compared with its first value, not the previous one: going from 4 to 5
  // lifts the time limit, and coming back to 4 restores it, still counted from the start of the
  // wait. The tick case begins 1024 ms before the counter wraps; after two pauses it reads 976,
  // and only an unsigned difference still gives 2000. The newest hint counts for both the limit
  // and the pause, so 1000 followed by 30000 changes the pause from 1000 to 3000.
  const WaitCase cases[] = {
      {"already running: no wait", 5000, kRunning, {}, {}},
      {"not started: no wait", 5000, {kiv::windows::kServiceStateStopped, 0, 0}, {}, {}},
      {"hint under 10 s: once a second until running",
       5000,
       Pending(0, 5000),
       {Pending(0, 5000), Pending(0, 5000), kRunning},
       {1000, 1000, 1000}},
      {"no hint: once a second, gives up after the first pass",
       5000,
       Pending(0, 0),
       std::vector<std::optional<ServiceStatus>>(5, Pending(0, 0)),
       {1000}},
      {"hint of 20 s: every 2 s", 5000, Pending(0, 20000), {kRunning}, {2000}},
      {"hint over 100 s: every 10 s", 5000, Pending(0, 250000), {Pending(0, 250000), kRunning}, {10000, 10000}},
      {"check point never moves: gives up once the hint has passed",
       5000,
       Pending(0, 3000),
       stuckAt3s,
       {1000, 1000, 1000, 1000}},
      {"check point moved once: no time limit", 5000, Pending(0, 3000), advancedOnce,
       std::vector<std::uint32_t>(32, 1000)},
      {"check point back at its first value: the time limit again",
       5000,
       Pending(4, 3000),
       {Pending(5, 3000), Pending(4, 3000), Pending(4, 3000), Pending(4, 3000), Pending(4, 3000)},
       {1000, 1000, 1000, 1000}},
      {"tick counter wraps during the wait", 0xFFFFFC00u, Pending(0, 3000), stuckAt3s, {1000, 1000, 1000, 1000}},
      {"a later, longer hint counts",
       5000,
       Pending(0, 1000),
       {Pending(0, 30000), Pending(0, 30000), kRunning},
       {1000, 3000, 3000}},
      {"query fails: stops waiting", 5000, Pending(0, 5000), {Pending(0, 5000), std::nullopt}, {1000, 1000}},
      {"stopped while starting: stops waiting",
       5000,
       Pending(0, 5000),
       {ServiceStatus{kiv::windows::kServiceStateStopped, 0, 0}},
       {1000}},
  };
  for (const WaitCase &c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeServiceManager scm(journal);
    // Should a wait ask more often than the script allows for, it keeps getting a pending state,
    // so the surplus pauses show in the comparison.
    scm.state = kiv::windows::kServiceStateStartPending;  // for queries past the script: never ends by itself
    scm.afterStart.assign(c.later.begin(), c.later.end());
    FakeClock clock(journal, c.startTick);
    // The scoped handles close in reverse order, the service before its manager.
    kiv::windows::ScopedServiceHandle manager(scm, scm.OpenManager(kiv::windows::kManagerAllAccess));
    kiv::windows::ScopedServiceHandle service(scm, scm.OpenServiceByName(manager.Get(), "KIVLicenseServer", 0));
    kiv::windows::WaitForStart(scm, clock, service.Get(), c.first);
    EXPECT_EQ(clock.sleeps, c.sleeps);
    // Opening the handles makes no query, so the count comes from the wait alone. It holds for the
    // cases without a wait too, with zero on both sides.
    EXPECT_EQ(static_cast<std::size_t>(scm.queries), c.sleeps.size()) << "one query after each pause";
  }
}

// The division drops the remainder: 10009 gives 1000, 10010 gives 1001 and 99999 gives 9999. Below
// 10000 the lower bound of one second applies, and from 100000 on the upper bound of ten.
TEST(ServiceActions, PollIntervalIsATenthOfTheHintBetweenOneAndTenSeconds) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 1000},     {9999, 1000},    {10009, 1000},   {10010, 1001},   {25000, 2500},
      {99999, 9999}, {100000, 10000}, {100009, 10000}, {500000, 10000}, {0xFFFFFFFFu, 10000},
  };
  for (const auto &[hint, interval] : cases) EXPECT_EQ(kiv::windows::StartPollInterval(hint), interval) << hint;
}

TEST(ServiceActions, StartWaitsForTheServiceThenPauses) {
  Journal journal;
  FakeServiceManager scm(journal);
  // The first entry answers the query made directly after the start, and the other three answer
  // the queries of the wait. That makes three pauses of 1000 ms, followed by the fixed 800 before
  // the refresh.
  scm.afterStart = {Pending(0, 2000), Pending(1, 2000), Pending(2, 2000), kRunning};
  FakeClock clock(journal);
  EXPECT_EQ(kiv::windows::StartKivService(scm, clock, [] { return std::string("cmd"); }), ServiceOutcome::Running);
  EXPECT_EQ(clock.sleeps, (std::vector<std::uint32_t>{1000, 1000, 1000, 800}));
  EXPECT_TRUE(scm.open.empty());
}

// The TCP time-wait check of Install.
struct TcpCase {
  const char *name;
  bool keyOpens;
  // Empty when the value does not exist, which differs from a stored 0.
  std::optional<std::uint32_t> value;
  bool keyCreates, valueWrites;
  // What the fake message box returns when it is asked; the cases without a question never use it.
  int answer;
  // Here only null or not matters, as it decides whether the question text is expected. The style
  // itself is compared through the journal.
  const char *asked;                   // style of the question, or null
  std::optional<std::uint32_t> after;  // value afterwards
  std::string journal;
  const char *message;  // the failure message, or null
};

TEST(ServiceActions, TcpTimedWaitDelayCheck) {
  const std::string read = "open key " + kKey + " 1; read TcpTimedWaitDelay; close key";
  // Writing opens the key a second time with its own access, after the read has closed it. A value
  // that is fine thus never needs write access.
  const std::string write = "create key " + kKey + " 20006; write TcpTimedWaitDelay 20; close key";
  // These are the Windows message box results for the two buttons; the 2 used in one case is
  // Cancel and has the same effect as No.
  const int yes = 6, no = 7;
  // The limit is 20 itself: 20 passes and 21 asks. The largest value has to be compared unsigned,
  // since as a signed number it would be -1 and pass. A key that cannot be read is treated like a
  // missing value, so the 30 behind it is overwritten without a question. If the write fails, the
  // message is shown while the key is still open, and the key is closed afterwards.
  const TcpCase cases[] = {
      {"absent: 20 written without asking", true, std::nullopt, true, true, yes, nullptr, 20, read + "; " + write,
       nullptr},
      {"20: nothing asked or written", true, 20, true, true, yes, nullptr, 20, read, nullptr},
      {"0: nothing asked or written", true, 0, true, true, yes, nullptr, 0, read, nullptr},
      {"30 and No: 30 kept", true, 30, true, true, no, "2024", 30, read + "; message box 2024", nullptr},
      {"30 and Cancel: 30 kept", true, 30, true, true, 2, "2024", 30, read + "; message box 2024", nullptr},
      {"30 and Yes: 20 written", true, 30, true, true, yes, "2024", 20, read + "; message box 2024; " + write, nullptr},
      {"21 and Yes: 20 written", true, 21, true, true, yes, "2024", 20, read + "; message box 2024; " + write, nullptr},
      {"largest value is over the limit, unsigned", true, 0xFFFFFFFFu, true, true, no, "2024", 0xFFFFFFFFu,
       read + "; message box 2024", nullptr},
      {"key not readable: 20 written without asking", false, 30, true, true, no, nullptr, 20,
       "open key " + kKey + " 1; " + write, nullptr},
      {"key not creatable: nothing", true, std::nullopt, false, true, yes, nullptr, std::nullopt,
       read + "; create key " + kKey + " 20006", nullptr},
      {"write fails: the message", true, std::nullopt, true, false, yes, nullptr, std::nullopt,
       read + "; create key " + kKey + " 20006; write TcpTimedWaitDelay 20; message box 2000; close key",
       "Update registry entry TcpTimedWaitDelay failed."},
  };
  for (const TcpCase &c : cases) {
    SCOPED_TRACE(c.name);
    Journal journal;
    FakeRegistry registry(journal);
    registry.keyOpens = c.keyOpens;
    registry.value = c.value;
    registry.keyCreates = c.keyCreates;
    registry.valueWrites = c.valueWrites;
    FakeMessageBoxes boxes(journal);
    boxes.answer = c.answer;
    kiv::windows::CheckTcpTimedWaitDelay(registry, boxes.Fn());
    EXPECT_EQ(journal.Text(), c.journal);
    EXPECT_EQ(registry.value, c.after);
    EXPECT_TRUE(registry.open.empty()) << "every key is closed";
    // Built in the order in which boxes can appear, the question before the failure message, so
    // the comparison also proves that no other box was shown.
    std::vector<std::string> expectedTexts;
    if (c.asked) expectedTexts.push_back(kiv::windows::TcpTimedWaitQuestion());
    if (c.message) expectedTexts.push_back(c.message);
    std::vector<std::string> texts;
    for (const auto &box : boxes.shown) texts.push_back(box.text);
    EXPECT_EQ(texts, expectedTexts);
  }
}

TEST(ServiceActions, TcpQuestionText) {
  EXPECT_EQ(kiv::windows::TcpTimedWaitQuestion(),
            "Detect a conflict on this registry entry:\n\n"
            "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\TcpTimedWaitDelay\n\n"
            "It's better to set it to 0x14(20) or smaller. Do you want to do that?\n\n");
}

TEST(ServiceActions, InstallOverAnExistingServiceStillFixesTheRegistry) {
  Journal journal;
  FakeServiceManager scm(journal);
  FakeRegistry registry(journal);
  // Above the limit, so the check has to ask; the answer 6 set below is Yes and lets it write 20.
  registry.value = 30;
  FakeMessageBoxes boxes(journal);
  boxes.answer = 6;
  // The service is already there, so the creation fails without a word and the refresh reports the
  // existing, stopped service.
  EXPECT_EQ(kiv::windows::InstallKivService(scm, registry, boxes.Fn(), "cmd"), ServiceOutcome::Stopped);
  EXPECT_EQ(registry.value, 20u);
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].style, 0x2024u);
  EXPECT_EQ(scm.created.commandLine, "cmd") << "creation was tried";
}

}  // namespace
