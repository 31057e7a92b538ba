#include "service_control.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using norvane::ServiceManagerApi;
using norvane::ServiceOutcome;
using norvane::ServiceStatus;

// A service manager whose every call can be made to fail; it records what
// was asked of it and which handles are still open.
class FakeServiceManager : public ServiceManagerApi {
 public:
  bool managerOpens = true;
  bool serviceExists = true;
  bool queryWorks = true;
  std::uint32_t state = norvane::kServiceStateStopped;

  std::vector<std::uint32_t> managerAccess;
  std::vector<std::string> serviceNames;
  std::vector<std::uint32_t> serviceAccess;
  std::set<Handle> open;

  Handle OpenManager(std::uint32_t access) override {
    managerAccess.push_back(access);
    return managerOpens ? Issue() : 0;
  }
  Handle OpenServiceByName(Handle manager, const std::string &name, std::uint32_t access) override {
    EXPECT_TRUE(open.count(manager));
    serviceNames.push_back(name);
    serviceAccess.push_back(access);
    return serviceExists ? Issue() : 0;
  }
  bool QueryStatus(Handle service, ServiceStatus &status) override {
    EXPECT_TRUE(open.count(service));
    if (!queryWorks) return false;
    status.currentState = state;
    return true;
  }
  void Close(Handle handle) override {
    EXPECT_EQ(open.erase(handle), 1u) << "closed a handle that is not open";
  }

 private:
  Handle Issue() {
    open.insert(++last_);
    return last_;
  }
  Handle last_ = 0;
};

TEST(ServiceControl, OutcomeFollowsWhatTheServiceManagerAnswers) {
  struct Case {
    const char *name;
    bool managerOpens, serviceExists, queryWorks;
    std::uint32_t state;
    ServiceOutcome outcome;
  };
  const Case cases[] = {
      {"no manager", false, true, true, 1, ServiceOutcome::NoManager},
      {"not installed", true, false, true, 1, ServiceOutcome::NotInstalled},
      {"query failed", true, true, false, 1, ServiceOutcome::QueryFailed},
      {"stopped", true, true, true, 1, ServiceOutcome::Stopped},
      {"start pending", true, true, true, 2, ServiceOutcome::Running},
      {"stop pending", true, true, true, 3, ServiceOutcome::Running},
      {"running", true, true, true, 4, ServiceOutcome::Running},
      {"continue pending", true, true, true, 5, ServiceOutcome::Other},
      {"pause pending", true, true, true, 6, ServiceOutcome::Other},
      {"paused", true, true, true, 7, ServiceOutcome::Other},
      {"unknown state", true, true, true, 0, ServiceOutcome::Other},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeServiceManager scm;
    scm.managerOpens = c.managerOpens;
    scm.serviceExists = c.serviceExists;
    scm.queryWorks = c.queryWorks;
    scm.state = c.state;
    EXPECT_EQ(norvane::QueryServiceOutcome(scm), c.outcome);
    EXPECT_TRUE(scm.open.empty()) << "every opened handle is closed";
  }
}

TEST(ServiceControl, ManagerAndServiceAreOpenedWithFullAccess) {
  FakeServiceManager scm;
  norvane::QueryServiceOutcome(scm);
  EXPECT_EQ(scm.managerAccess, std::vector<std::uint32_t>{0xF003F});
  EXPECT_EQ(scm.serviceNames, std::vector<std::string>{"KIVLicenseServer"});
  EXPECT_EQ(scm.serviceAccess, std::vector<std::uint32_t>{0xF01FF});
}

TEST(ServiceControl, EachOutcomeShowsItsTextAndButtons) {
  struct Case {
    ServiceOutcome outcome;
    const char *text;
    bool setsButtons, install, start, stop, uninstall;
  };
  const Case cases[] = {
      {ServiceOutcome::NoManager,
       "Current status : Open service control manager failed (It requires Administrator permission !)", true, false,
       false, false, false},
      {ServiceOutcome::NotInstalled, "Current status : Server is not installed", true, true, false, false, false},
      {ServiceOutcome::QueryFailed, "Current status : Query server status failed", true, false, false, false, false},
      {ServiceOutcome::Stopped, "Current status : Server is stopped", true, false, true, false, true},
      {ServiceOutcome::Running, "Current status : Server is running", true, false, false, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    const norvane::ServiceStatusView view = norvane::ViewOfOutcome(c.outcome);
    EXPECT_EQ(view.statusText, c.text);
    EXPECT_TRUE(view.setsButtons);
    EXPECT_EQ(view.buttons.install, c.install);
    EXPECT_EQ(view.buttons.start, c.start);
    EXPECT_EQ(view.buttons.stop, c.stop);
    EXPECT_EQ(view.buttons.uninstall, c.uninstall);
  }
}

TEST(ServiceControl, OtherModeLeavesTheButtonsAlone) {
  const norvane::ServiceStatusView view = norvane::ViewOfOutcome(ServiceOutcome::Other);
  EXPECT_EQ(view.statusText, "Current status : Server is in other mode");
  EXPECT_FALSE(view.setsButtons);
}

}  // namespace
