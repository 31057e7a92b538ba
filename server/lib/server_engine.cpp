/*
 * Holds the server's rules apart from its transport: which clients get a slot, how bytes become a
 * request line, and how requests, lease expiry and the log are tied together. A transport feeds
 * received bytes to a ClientConnection, passes the finished line to the engine and queues the
 * reply on the connection. The current time is passed in by the caller, and deadlines and expiries
 * are compared with it. On a stop, log lines have to be written before the log is finished, since
 * that is when the unwritten ones are counted.
 */
#include "server_engine.h"

#include <algorithm>
#include <chrono>

namespace kiv::server {

// Clients recognise this text by exact comparison, so both sides have to use the same constant.
const char kBusyAnswer[] = "ERROR server busy";

long long NowMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The counts do not include the new client. A user with 8 served clients is turned away even when
// other slots are free, and with 4 turned away as well gets none.
ClientSlot SlotForNewClient(SlotsHeld all, SlotsHeld ofUser) {
  if (all.served < kMaxConnections && ofUser.served < kMaxConnectionsPerUser) return ClientSlot::served;
  if (all.turnedAway < kMaxTurnedAway && ofUser.turnedAway < kMaxTurnedAwayPerUser) return ClientSlot::turnedAway;
  return ClientSlot::none;
}

ClientConnection::ClientConnection(bool turnedAway, long long nowMs)
    : turnedAway_(turnedAway), deadlineMs_(nowMs + kRequestTimeLimitMs) {
  // Answer moves the deadline from 5 to 10 seconds after nowMs, so a turned-away client has the
  // longer limit from the start.
  if (turnedAway_) Answer(kBusyAnswer, nowMs);
}

ClientConnection::Input ClientConnection::Take(const char *data, std::size_t size, std::string &request) {
  if (inputDone_) return Input::finished;
  received_.append(data, size);
  std::size_t end = received_.find('\n');
  if (end == std::string::npos) {
    if (received_.size() <= kMaxRequestLength) return Input::incomplete;
    inputDone_ = true;
    // Take is given no clock, so the time of connecting is worked out from the deadline, which
    // still is that time plus 5000 until an answer is set. Connected at 1000, the deadline is
    // 6000; this passes 1000 and the new deadline is 11000.
    if (!answered_) Answer("ERROR request too long", deadlineMs_ - kRequestTimeLimitMs);
    return Input::finished;
  }
  inputDone_ = true;
  if (answered_) return Input::finished;
  // One byte beyond the limit is kept for the '\r': 512 characters and '\r' shrink to 512 and
  // pass, while 513 without it stay too long.
  std::string line = received_.substr(0, std::min(end, kMaxRequestLength + 1));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Bytes after the line end are dropped too, so a connection carries one request.
  received_.clear();
  if (line.size() > kMaxRequestLength) {
    Answer("ERROR request too long", deadlineMs_ - kRequestTimeLimitMs);
    return Input::finished;
  }
  request = std::move(line);
  return Input::request;
}

void ClientConnection::Answer(const std::string &reply, long long nowMs) {
  output_ = reply + "\n";
  sent_ = 0;
  answered_ = true;
  // The later of the two deadlines wins, so answering never shortens the time a client already
  // had.
  deadlineMs_ = std::max(deadlineMs_, nowMs + kAnswerTimeLimitMs);
}

ServerEngine::ServerEngine(LicenseFile license, std::unique_ptr<ServerLog> log)
    : service_(std::move(license)), log_(std::move(log)) {}

void ServerEngine::WriteLog(const std::string &line) { log_->Write(line); }

void ServerEngine::Start(long long nowMs) { WriteLog(logline::Start(nowMs / 1000)); }

std::string ServerEngine::Handle(const std::string &request, long long nowMs) {
  // Leases that ran out are freed first, so the request finds them free.
  Tick(nowMs);
  RequestOutcome outcome = service_.Handle(request, nowMs);
  for (const std::string &line : outcome.logLines) WriteLog(line);
  if (!outcome.stop) return outcome.reply;
  Stop();
  if (unwrittenLogLines_ == 0) return outcome.reply;
  return outcome.reply + " log-incomplete " + std::to_string(unwrittenLogLines_);
}

void ServerEngine::ShutDown(long long nowMs) {
  WriteLog(logline::Shutdown(nowMs / 1000));
  Stop();
}

// The log is tried once more; what it still does not take goes to the
// system log rather than being lost without a word.
void ServerEngine::Stop() {
  stopping_ = true;
  unwrittenLogLines_ = log_->Finish();
}

void ServerEngine::Tick(long long nowMs) {
  // Waiting lines are tried before the lines about expired leases are added.
  if (log_->HasBacklog()) log_->Flush();
  for (const std::string &line : service_.ExpireDue(nowMs)) WriteLog(line);
}

long long ServerEngine::MsUntilWork(long long nowMs) const {
  long long wait = -1;
  long long nextExpiry = service_.NextExpiryMs();
  // NextExpiryMs gives 0 when no lease is due to expire. An overdue one gives a wait of 0, not a
  // negative number that would read as no work.
  if (nextExpiry != 0) wait = std::max(0LL, nextExpiry - nowMs);
  // With a backlog, a wait of 5000 or of -1 becomes 1000, while an expiry in 300 ms keeps its 300.
  if (log_->HasBacklog() && (wait < 0 || wait > kLogRetryMs)) wait = kLogRetryMs;
  return wait;
}

}  // namespace kiv::server
