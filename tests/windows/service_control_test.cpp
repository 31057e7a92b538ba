/*
 * Drives QueryServiceOutcome with a scripted fake service manager, then checks separately what
 * ViewOfOutcome makes of the outcomes. The two halves share only the ServiceOutcome enum, so a
 * service state reaches its text and buttons in two independently tested steps. The fake works
 * with a journal, whose text shows which calls were made and in what order.
 */
#include "service_control.h"

#include <gtest/gtest.h>

#include "fake_service_seams.h"

#include <string>
#include <vector>

namespace {

using kiv::windows::ServiceOutcome;

TEST(ServiceControl, OutcomeFollowsWhatTheServiceManagerAnswers) {
  struct Case {
    const char *name;
    bool managerOpens, serviceExists, queryWorks;
    std::uint32_t state;
    ServiceOutcome outcome;
  };
  // The first three rows carry state 1, which would give Stopped if a failed step were overlooked.
  // Pending states 2 and 3 count as Running just like 4, while 5 to 7 and the unknown 0 fall to
  // Other.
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
    fakes::Journal journal;
    fakes::FakeServiceManager scm(journal);
    scm.managerOpens = c.managerOpens;
    scm.serviceExists = c.serviceExists;
    scm.queryWorks = c.queryWorks;
    scm.state = c.state;
    EXPECT_EQ(kiv::windows::QueryServiceOutcome(scm), c.outcome);
    // This holds for early exits too: in the "not installed" row the manager opens but the service
    // does not, so the manager handle must still be closed.
    EXPECT_TRUE(scm.open.empty()) << "every opened handle is closed";
  }
}

TEST(ServiceControl, ManagerAndServiceAreOpenedWithFullAccess) {
  fakes::Journal journal;
  fakes::FakeServiceManager scm(journal);
  kiv::windows::QueryServiceOutcome(scm);
  // Comparing the whole text pins the order as well as the access masks: the service handle is
  // closed before the manager's.
  EXPECT_EQ(journal.Text(), "open manager F003F; open KIVLicenseServer F01FF; query; close service; close manager");
}

TEST(ServiceControl, EachOutcomeShowsItsTextAndButtons) {
  struct Case {
    ServiceOutcome outcome;
    const char *text;
    bool setsButtons, install, start, stop, uninstall;
  };
  // Other has no row because the loop expects setsButtons to be true. Both failure outcomes turn
  // all four buttons off, and Uninstall is offered only when stopped.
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
    const kiv::windows::ServiceStatusView view = kiv::windows::ViewOfOutcome(c.outcome);
    EXPECT_EQ(view.statusText, c.text);
    EXPECT_TRUE(view.setsButtons);
    EXPECT_EQ(view.buttons.install, c.install);
    EXPECT_EQ(view.buttons.start, c.start);
    EXPECT_EQ(view.buttons.stop, c.stop);
    EXPECT_EQ(view.buttons.uninstall, c.uninstall);
  }
}

TEST(ServiceControl, OtherModeLeavesTheButtonsAlone) {
  const kiv::windows::ServiceStatusView view = kiv::windows::ViewOfOutcome(ServiceOutcome::Other);
  EXPECT_EQ(view.statusText, "Current status : Server is in other mode");
  // A paused service, state 7, ends here; the button values go unchecked because the view does not
  // set them.
  EXPECT_FALSE(view.setsButtons);
}

}  // namespace
