/*
 * Keeps the account of which licenses are out and answers each request line with a reply, log
 * lines and a stop flag, doing no input or output itself. A check-out adds a lease to the id map,
 * the count per feature and, if it has a timeout, the expiry set; check-in and expiry both go
 * through one release step that undoes all three. Handling a request does not expire leases, so
 * the caller must run ExpireDue for overdue licenses to become free. Nothing here locks, so calls
 * must not overlap.
 */
#include "license_service.h"

#include <utility>

#include "server_log.h"
#include "words.h"

namespace kiv::server {

namespace {

bool ParseId(const std::string &text, long &id) {
  if (text.empty() || text.size() > 15) return false;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  // The first id given out is 1, so 0 can never name a lease.
  if (value < 1) return false;
  id = value;
  return true;
}

std::time_t Seconds(long long milliseconds) { return static_cast<std::time_t>(milliseconds / 1000); }

RequestOutcome Error(const std::string &reason) { return {"ERROR " + reason, {}, false}; }

}  // namespace

// inUse_ is sized from license_, not from the moved-from parameter; this works because license_ is
// declared, and so initialized, first.
LicenseService::LicenseService(LicenseFile license)
    : license_(std::move(license)), inUse_(license_.features.size(), 0) {}

RequestOutcome LicenseService::Handle(const std::string &requestLine, long long nowMs) {
  std::vector<std::string> words = SplitWords(requestLine);
  if (words.empty()) return Error("empty request");
  const std::string &command = words[0];
  if (command == "CHECKOUT") {
    if (words.size() != 4) return Error("usage: CHECKOUT user machine software");
    // Checking the names here lets Checkout put them into log lines unexamined. A bad name is cut
    // to 63 characters in the reply.
    for (std::size_t i = 1; i < 4; ++i)
      if (!IsValidName(words[i])) return Error("bad name: " + words[i].substr(0, 63));
    return Checkout(words[1], words[2], words[3], nowMs);
  }
  if (command == "CHECKIN") {
    long id = 0;
    if (words.size() != 2 || !ParseId(words[1], id)) return Error("usage: CHECKIN id");
    return Checkin(id, nowMs);
  }
  if (command == "STATUS" && words.size() == 1) return {StatusReply(), {}, false};
  // Only sets the stop flag; leases are left as they are, and ending the server is up to the
  // caller.
  if (command == "STOP" && words.size() == 1) return {"STOPPING", {logline::Shutdown(Seconds(nowMs))}, true};
  return Error("unknown request");
}

RequestOutcome LicenseService::Checkout(const std::string &user, const std::string &machine,
                                        const std::string &software, long long nowMs) {
  std::time_t now = Seconds(nowMs);
  RequestOutcome outcome;
  // A denied request uses up an id too, because its log line carries one. If 7 is denied, the next
  // check-out gets 8.
  long id = ++lastId_;
  outcome.logLines = {logline::ProcessingRequest("checkout"), logline::Client(user, machine, id, now),
                      logline::AppStartup(software, now)};
  // Points into license_.features, so subtracting data() gives the feature's place there, which is
  // also its place in inUse_.
  const Feature *feature = license_.FindFeature(software);
  std::string refusal;
  if (!feature)
    refusal = "unknown feature " + software;
  else if (inUse_[feature - license_.features.data()] >= feature->count)
    refusal = "no free license of " + software;
  if (!refusal.empty()) {
    outcome.logLines.push_back(logline::Denied(refusal));
    outcome.logLines.push_back(logline::Waiting());
    outcome.reply = "DENIED " + refusal;
    return outcome;
  }
  Lease lease;
  lease.id = id;
  lease.feature = software;
  lease.user = user;
  lease.machine = machine;
  lease.start = now;
  // A timeout of 60 seconds gives nowMs + 60000. The LL keeps the product in 64 bits where long
  // has only 32.
  lease.expiresAtMs = feature->timeoutSeconds > 0 ? nowMs + feature->timeoutSeconds * 1000LL : 0;
  lease.featureIndex = static_cast<std::size_t>(feature - license_.features.data());
  ++inUse_[lease.featureIndex];
  if (lease.expiresAtMs != 0) expiries_.emplace(lease.expiresAtMs, id);
  // Ids only grow: the new lease goes at the end without a search.
  leases_.emplace_hint(leases_.end(), id, std::move(lease));
  outcome.logLines.push_back(logline::Authorized());
  outcome.logLines.push_back(logline::Waiting());
  outcome.reply = "GRANTED " + std::to_string(id);
  return outcome;
}

RequestOutcome LicenseService::Checkin(long id, long long nowMs) {
  std::time_t now = Seconds(nowMs);
  RequestOutcome outcome;
  outcome.logLines.push_back(logline::ProcessingRequest("checkin"));
  auto found = leases_.find(id);
  if (found == leases_.end()) {
    std::string refusal = "no license out under id " + std::to_string(id);
    outcome.logLines.push_back(logline::Denied(refusal));
    outcome.logLines.push_back(logline::Waiting());
    outcome.reply = "DENIED " + refusal;
    return outcome;
  }
  // A reference into the map: the log lines must be built from it before Release erases the lease.
  const Lease &lease = found->second;
  outcome.logLines.push_back(logline::Client(lease.user, lease.machine, id, now));
  outcome.logLines.push_back(logline::AppShutdown(lease.feature, now));
  outcome.logLines.push_back(logline::Authorized());
  outcome.logLines.push_back(logline::Waiting());
  outcome.reply = "RELEASED " + std::to_string(id);
  Release(found);
  return outcome;
}

void LicenseService::Release(std::map<long, Lease>::iterator lease) {
  --inUse_[lease->second.featureIndex];
  // The pair must equal the one Checkout stored, so expiresAtMs must not change while a lease is
  // out. The map entry goes last, since the iterator is still read here.
  if (lease->second.expiresAtMs != 0) expiries_.erase({lease->second.expiresAtMs, lease->first});
  leases_.erase(lease);
}

std::vector<std::string> LicenseService::ExpireDue(long long nowMs) {
  std::vector<std::string> lines;
  // The set is sorted by time, then id, so the loop can stop at the first lease not yet due.
  // Release removes that first entry, which moves the loop on. A lease due exactly at nowMs is
  // expired.
  while (!expiries_.empty() && expiries_.begin()->first <= nowMs) {
    auto lease = leases_.find(expiries_.begin()->second);
    // The lease is found without a check because each expiry entry has its lease in the map. The
    // line shows the time of this call, not the moment the lease ran out.
    lines.push_back(logline::Expired(lease->second.user, lease->second.machine, lease->first, Seconds(nowMs)));
    Release(lease);
  }
  return lines;
}

long long LicenseService::NextExpiryMs() const { return expiries_.empty() ? 0 : expiries_.begin()->first; }

int LicenseService::InUse(const std::string &feature) const {
  const Feature *found = license_.FindFeature(feature);
  // An unknown feature gives 0, the same as a known one with no license out.
  return found ? inUse_[found - license_.features.data()] : 0;
}

std::string LicenseService::StatusReply() const {
  std::string reply;
  for (std::size_t i = 0; i < license_.features.size(); ++i) {
    const Feature &feature = license_.features[i];
    reply += "FEATURE " + feature.name + " " + std::to_string(feature.count) + " " + std::to_string(inUse_[i]) + " " +
             std::to_string(feature.timeoutSeconds) + "\n";
  }
  for (const auto &entry : leases_) {
    const Lease &lease = entry.second;
    // The expiry is cut to whole seconds, so 61500 ms is shown as 61, and 0 stays 0 for a lease
    // without a timeout.
    reply += "LEASE " + std::to_string(lease.id) + " " + lease.feature + " " + lease.user + " " + lease.machine + " " +
             std::to_string(static_cast<long long>(lease.start)) + " " + std::to_string(lease.expiresAtMs / 1000) +
             "\n";
  }
  return reply + "END";
}

}  // namespace kiv::server
