// Fakes of Norvane's service manager, registry, clock and message box for the
// native tests. Every call can be made to fail; each fake writes what it was
// asked into one shared journal, so a test reads the order of the calls of
// all of them, and each knows which of its handles are still open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clock_api.h"
#include "registry_api.h"
#include "service_actions.h"
#include "service_control.h"

namespace fakes {

// The calls made, one line each, in order.
struct Journal {
  std::vector<std::string> lines;
  void Add(const std::string &line) { lines.push_back(line); }
  // The lines joined with "; ".
  std::string Text() const {
    std::string text;
    for (const std::string &line : lines) text += (text.empty() ? "" : "; ") + line;
    return text;
  }
};

inline std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// A service manager holding at most the one service, with the life cycle of
// the real one: created stopped, running once started, stopped by the stop
// control, gone once deleted. The journal names handles by what they are.
class FakeServiceManager : public kiv::windows::ServiceManagerApi {
 public:
  explicit FakeServiceManager(Journal &journal) : journal_(journal) {}

  bool managerOpens = true;
  bool serviceExists = true;
  bool queryWorks = true;
  bool createWorks = true;
  bool changeWorks = true;
  bool startWorks = true;
  bool controlWorks = true;
  bool deleteWorks = true;
  std::uint32_t state = kiv::windows::kServiceStateStopped;
  // What the queries after a successful start answer, one entry each
  // (nullopt: that query fails); once used up, queries answer `state`.
  std::deque<std::optional<kiv::windows::ServiceStatus>> afterStart;

  kiv::windows::ServiceConfig created;
  kiv::windows::ServiceConfig changed;
  std::map<Handle, std::string> open;
  int queries = 0;

  Handle OpenManager(std::uint32_t access) override {
    journal_.Add("open manager " + Hex(access));
    return managerOpens ? Issue("manager") : 0;
  }
  Handle OpenServiceByName(Handle manager, const std::string &name, std::uint32_t access) override {
    EXPECT_EQ(What(manager), "manager");
    journal_.Add("open " + name + " " + Hex(access));
    return serviceExists ? Issue("service") : 0;
  }
  bool QueryStatus(Handle service, kiv::windows::ServiceStatus &status) override {
    EXPECT_EQ(What(service), "service");
    journal_.Add("query");
    ++queries;
    if (!queryWorks) return false;
    if (!afterStart.empty()) {
      const std::optional<kiv::windows::ServiceStatus> next = afterStart.front();
      afterStart.pop_front();
      if (!next) return false;
      status = *next;
      state = status.currentState;
      return true;
    }
    status = kiv::windows::ServiceStatus{state, 0, 0};
    return true;
  }
  Handle CreateServiceEntry(Handle manager, const kiv::windows::ServiceConfig &config, std::uint32_t access) override {
    EXPECT_EQ(What(manager), "manager");
    journal_.Add("create " + config.name + " " + Hex(access));
    created = config;
    if (!createWorks || serviceExists) return 0;
    serviceExists = true;
    state = kiv::windows::kServiceStateStopped;
    return Issue("created service");
  }
  bool ChangeConfig(Handle service, const kiv::windows::ServiceConfig &config) override {
    EXPECT_EQ(What(service), "service");
    journal_.Add("change config");
    changed = config;
    return changeWorks;
  }
  bool Start(Handle service) override {
    EXPECT_EQ(What(service), "service");
    journal_.Add("start");
    if (!startWorks) return false;
    if (afterStart.empty()) state = kiv::windows::kServiceStateRunning;
    return true;
  }
  bool Control(Handle service, std::uint32_t control) override {
    EXPECT_EQ(What(service), "service");
    journal_.Add("control " + std::to_string(control));
    if (!controlWorks) return false;
    if (control == kiv::windows::kServiceControlStop) state = kiv::windows::kServiceStateStopped;
    return true;
  }
  bool Delete(Handle service) override {
    EXPECT_EQ(What(service), "service");
    journal_.Add("delete");
    if (!deleteWorks) return false;
    serviceExists = false;
    return true;
  }
  void Close(Handle handle) override {
    const std::string what = What(handle);
    EXPECT_FALSE(what.empty()) << "closed a handle that is not open";
    journal_.Add("close " + what);
    open.erase(handle);
  }

 private:
  Handle Issue(const std::string &what) {
    open[++last_] = what;
    return last_;
  }
  std::string What(Handle handle) const {
    const auto found = open.find(handle);
    return found == open.end() ? "" : found->second;
  }
  Journal &journal_;
  Handle last_ = 0;
};

// A registry with the one value TcpTimedWaitDelay of the one key.
class FakeRegistry : public kiv::windows::RegistryApi {
 public:
  explicit FakeRegistry(Journal &journal) : journal_(journal) {}

  bool keyOpens = true;
  bool keyCreates = true;
  bool valueWrites = true;
  std::optional<std::uint32_t> value;  // nullopt: absent
  std::map<Key, std::string> open;

  Key OpenKey(const std::string &subKey, std::uint32_t access) override {
    journal_.Add("open key " + subKey + " " + Hex(access));
    return keyOpens ? Issue() : 0;
  }
  bool QueryValue32(Key key, const std::string &name, std::uint32_t &read) override {
    EXPECT_TRUE(open.count(key));
    journal_.Add("read " + name);
    if (!value) return false;
    read = *value;
    return true;
  }
  Key CreateKey(const std::string &subKey, std::uint32_t access) override {
    journal_.Add("create key " + subKey + " " + Hex(access));
    return keyCreates ? Issue() : 0;
  }
  bool SetDwordValue(Key key, const std::string &name, std::uint32_t written) override {
    EXPECT_TRUE(open.count(key));
    journal_.Add("write " + name + " " + std::to_string(written));
    if (!valueWrites) return false;
    value = written;
    return true;
  }
  void Close(Key key) override {
    EXPECT_EQ(open.erase(key), 1u) << "closed a key that is not open";
    journal_.Add("close key");
  }

 private:
  Key Issue() {
    open[++last_] = "key";
    return last_;
  }
  Journal &journal_;
  Key last_ = 0;
};

// A tick counter that only a pause moves on.
class FakeClock : public kiv::windows::ClockApi {
 public:
  explicit FakeClock(Journal &journal, std::uint32_t start = 5000) : now(start), journal_(journal) {}

  std::uint32_t now;
  std::vector<std::uint32_t> sleeps;

  std::uint32_t TickCount() override { return now; }
  void Sleep(std::uint32_t milliseconds) override {
    journal_.Add("sleep " + std::to_string(milliseconds));
    sleeps.push_back(milliseconds);
    now += milliseconds;  // wraps as the real counter does
  }

 private:
  Journal &journal_;
};

// Message boxes that answer as told and are remembered.
struct FakeMessageBoxes {
  struct Shown {
    std::string text;
    std::uint32_t style;
  };
  explicit FakeMessageBoxes(Journal &journal) : journal_(journal) {}
  int answer = 7;  // IDNO
  std::vector<Shown> shown;
  kiv::windows::MessageBoxFn Fn() {
    return [this](const std::string &text, std::uint32_t style) {
      journal_.Add("message box " + Hex(style));
      shown.push_back({text, style});
      return answer;
    };
  }

 private:
  Journal &journal_;
};

}  // namespace fakes
