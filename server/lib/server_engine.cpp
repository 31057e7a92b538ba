#include "server_engine.h"

#include <algorithm>
#include <chrono>

namespace kiv::server {

const char kBusyAnswer[] = "ERROR server busy";

long long nowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

ClientSlot slotForNewClient(SlotsHeld all, SlotsHeld ofUser) {
  if (all.served < kMaxConnections && ofUser.served < kMaxConnectionsPerUser) return ClientSlot::served;
  if (all.turnedAway < kMaxTurnedAway && ofUser.turnedAway < kMaxTurnedAwayPerUser) return ClientSlot::turnedAway;
  return ClientSlot::none;
}

ClientConnection::ClientConnection(bool turnedAway, long long nowMs)
    : turnedAway_(turnedAway), deadlineMs_(nowMs + kRequestTimeLimitMs) {
  if (turnedAway_) answer(kBusyAnswer, nowMs);
}

ClientConnection::Input ClientConnection::take(const char *data, std::size_t size, std::string &request) {
  if (inputDone_) return Input::finished;
  received_.append(data, size);
  std::size_t end = received_.find('\n');
  if (end == std::string::npos) {
    if (received_.size() <= kMaxRequestLength) return Input::incomplete;
    inputDone_ = true;
    if (!answered_) answer("ERROR request too long", deadlineMs_ - kRequestTimeLimitMs);
    return Input::finished;
  }
  inputDone_ = true;
  if (answered_) return Input::finished;
  std::string line = received_.substr(0, std::min(end, kMaxRequestLength + 1));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  received_.clear();
  if (line.size() > kMaxRequestLength) {
    answer("ERROR request too long", deadlineMs_ - kRequestTimeLimitMs);
    return Input::finished;
  }
  request = std::move(line);
  return Input::request;
}

void ClientConnection::answer(const std::string &reply, long long nowMs) {
  output_ = reply + "\n";
  sent_ = 0;
  answered_ = true;
  deadlineMs_ = std::max(deadlineMs_, nowMs + kAnswerTimeLimitMs);
}

ServerEngine::ServerEngine(LicenseFile license, std::unique_ptr<ServerLog> log)
    : service_(std::move(license)), log_(std::move(log)) {}

void ServerEngine::writeLog(const std::string &line) { log_->write(line); }

void ServerEngine::start(long long nowMs) { writeLog(logline::start(nowMs / 1000)); }

std::string ServerEngine::handle(const std::string &request, long long nowMs) {
  // Leases that ran out are freed first, so the request finds them free.
  tick(nowMs);
  RequestOutcome outcome = service_.handle(request, nowMs);
  for (const std::string &line : outcome.logLines) writeLog(line);
  if (!outcome.stop) return outcome.reply;
  stop();
  if (unwrittenLogLines_ == 0) return outcome.reply;
  return outcome.reply + " log-incomplete " + std::to_string(unwrittenLogLines_);
}

void ServerEngine::shutDown(long long nowMs) {
  writeLog(logline::shutdown(nowMs / 1000));
  stop();
}

// The log is tried once more; what it still does not take goes to the
// system log rather than being lost without a word.
void ServerEngine::stop() {
  stopping_ = true;
  unwrittenLogLines_ = log_->finish();
}

void ServerEngine::tick(long long nowMs) {
  if (log_->hasBacklog()) log_->flush();
  for (const std::string &line : service_.expireDue(nowMs)) writeLog(line);
}

long long ServerEngine::msUntilWork(long long nowMs) const {
  long long wait = -1;
  long long nextExpiry = service_.nextExpiryMs();
  if (nextExpiry != 0) wait = std::max(0LL, nextExpiry - nowMs);
  if (log_->hasBacklog() && (wait < 0 || wait > kLogRetryMs)) wait = kLogRetryMs;
  return wait;
}

}  // namespace kiv::server
