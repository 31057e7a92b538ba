#include "license_service.h"

#include <sstream>
#include <utility>

#include "server_log.h"

namespace kiv {

namespace {

std::vector<std::string> splitWords(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

bool parseId(const std::string &text, long &id) {
  if (text.empty() || text.size() > 15) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1) return false;
  id = value;
  return true;
}

std::time_t seconds(long long milliseconds) { return static_cast<std::time_t>(milliseconds / 1000); }

RequestOutcome error(const std::string &reason) { return {"ERROR " + reason, {}, false}; }

}  // namespace

LicenseService::LicenseService(LicenseFile license) : license_(std::move(license)) {}

RequestOutcome LicenseService::handle(const std::string &requestLine, long long nowMs) {
  std::vector<std::string> words = splitWords(requestLine);
  if (words.empty()) return error("empty request");
  const std::string &command = words[0];
  if (command == "CHECKOUT") {
    if (words.size() != 4) return error("usage: CHECKOUT user machine software");
    for (std::size_t i = 1; i < 4; ++i)
      if (!isValidName(words[i])) return error("bad name: " + words[i].substr(0, 63));
    return checkout(words[1], words[2], words[3], nowMs);
  }
  if (command == "CHECKIN") {
    long id = 0;
    if (words.size() != 2 || !parseId(words[1], id)) return error("usage: CHECKIN id");
    return checkin(id, nowMs);
  }
  if (command == "STATUS" && words.size() == 1) return {statusReply(), {}, false};
  if (command == "STOP" && words.size() == 1) return {"STOPPING", {logline::shutdown(seconds(nowMs))}, true};
  return error("unknown request");
}

RequestOutcome LicenseService::checkout(const std::string &user, const std::string &machine,
                                        const std::string &software, long long nowMs) {
  std::time_t now = seconds(nowMs);
  RequestOutcome outcome;
  long id = ++lastId_;
  outcome.logLines = {logline::processingRequest("checkout"), logline::client(user, machine, id, now),
                      logline::appStartup(software, now)};
  const Feature *feature = license_.findFeature(software);
  std::string refusal;
  if (!feature)
    refusal = "unknown feature " + software;
  else if (inUse(software) >= feature->count)
    refusal = "no free license of " + software;
  if (!refusal.empty()) {
    outcome.logLines.push_back(logline::denied(refusal));
    outcome.logLines.push_back(logline::waiting());
    outcome.reply = "DENIED " + refusal;
    return outcome;
  }
  Lease lease;
  lease.id = id;
  lease.feature = software;
  lease.user = user;
  lease.machine = machine;
  lease.start = now;
  lease.expiresAtMs = feature->timeoutSeconds > 0 ? nowMs + feature->timeoutSeconds * 1000LL : 0;
  leases_[id] = lease;
  outcome.logLines.push_back(logline::authorized());
  outcome.logLines.push_back(logline::waiting());
  outcome.reply = "GRANTED " + std::to_string(id);
  return outcome;
}

RequestOutcome LicenseService::checkin(long id, long long nowMs) {
  std::time_t now = seconds(nowMs);
  RequestOutcome outcome;
  outcome.logLines.push_back(logline::processingRequest("checkin"));
  auto found = leases_.find(id);
  if (found == leases_.end()) {
    std::string refusal = "no license out under id " + std::to_string(id);
    outcome.logLines.push_back(logline::denied(refusal));
    outcome.logLines.push_back(logline::waiting());
    outcome.reply = "DENIED " + refusal;
    return outcome;
  }
  const Lease &lease = found->second;
  outcome.logLines.push_back(logline::client(lease.user, lease.machine, id, now));
  outcome.logLines.push_back(logline::appShutdown(lease.feature, now));
  outcome.logLines.push_back(logline::authorized());
  outcome.logLines.push_back(logline::waiting());
  outcome.reply = "RELEASED " + std::to_string(id);
  leases_.erase(found);
  return outcome;
}

std::vector<std::string> LicenseService::expireDue(long long nowMs) {
  std::vector<std::string> lines;
  for (auto it = leases_.begin(); it != leases_.end();) {
    const Lease &lease = it->second;
    if (lease.expiresAtMs != 0 && lease.expiresAtMs <= nowMs) {
      lines.push_back(logline::expired(lease.user, lease.machine, lease.id, seconds(nowMs)));
      it = leases_.erase(it);
    } else {
      ++it;
    }
  }
  return lines;
}

long long LicenseService::nextExpiryMs() const {
  long long next = 0;
  for (const auto &entry : leases_) {
    long long at = entry.second.expiresAtMs;
    if (at != 0 && (next == 0 || at < next)) next = at;
  }
  return next;
}

int LicenseService::inUse(const std::string &feature) const {
  int count = 0;
  for (const auto &entry : leases_)
    if (entry.second.feature == feature) ++count;
  return count;
}

std::string LicenseService::statusReply() const {
  std::string reply;
  for (const Feature &feature : license_.features)
    reply += "FEATURE " + feature.name + " " + std::to_string(feature.count) + " " +
             std::to_string(inUse(feature.name)) + " " + std::to_string(feature.timeoutSeconds) + "\n";
  for (const auto &entry : leases_) {
    const Lease &lease = entry.second;
    reply += "LEASE " + std::to_string(lease.id) + " " + lease.feature + " " + lease.user + " " + lease.machine + " " +
             std::to_string(static_cast<long long>(lease.start)) + " " + std::to_string(lease.expiresAtMs / 1000) +
             "\n";
  }
  return reply + "END";
}

}  // namespace kiv
