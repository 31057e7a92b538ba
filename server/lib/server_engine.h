#pragma once

#include <memory>
#include <string>

#include "license_file.h"
#include "license_service.h"
#include "server_log.h"

namespace kiv::server {

// Limits of the running server, the same over every transport.
constexpr std::size_t kMaxRequestLength = 512;
constexpr std::size_t kMaxConnections = 32;  // clients served at once
// Clients being told "busy" at once. With the stop event and the listening
// pipe, every handle of the Windows loop fits one WaitForMultipleObjects
// (at most 64).
constexpr std::size_t kMaxTurnedAway = 16;
// What one user's clients may hold of those, so that a user who keeps
// connections open cannot keep the other users from being served.
constexpr std::size_t kMaxConnectionsPerUser = kMaxConnections / 4;
constexpr std::size_t kMaxTurnedAwayPerUser = kMaxTurnedAway / 4;
constexpr long long kRequestTimeLimitMs = 5000;  // for a client to send its request
constexpr long long kAnswerTimeLimitMs = 10000;  // for a client to take its answer
constexpr long long kLogRetryMs = 1000;          // between tries of a log that failed

long long NowMilliseconds();

// The slot a new client gets from what the connected clients hold, in all
// and of its own user: served; turned away (told busy, its line still
// read); or none, when its user holds all it may (told busy at once and
// let go).
enum class ClientSlot { served, turnedAway, none };
struct SlotsHeld {
  std::size_t served = 0;
  std::size_t turnedAway = 0;
};
ClientSlot SlotForNewClient(SlotsHeld all, SlotsHeld ofUser);

// One client, as every transport sees it: the bytes received until its
// request line is whole, then the answer still to be sent. A client turned
// away because every slot is taken gets "ERROR server busy" at once; what it
// sends is still read to its line end, so that closing the connection never
// throws away unread data (which would reset it before the answer is read).
class ClientConnection {
 public:
  ClientConnection(bool turnedAway, long long nowMs);

  enum class Input { incomplete, request, finished };
  // Takes bytes from the client. Returns request once the request line is
  // whole (in request, without its line end), finished when the bytes are
  // to be ignored (a turned-away client's line, a line over the limit,
  // which has been answered).
  Input Take(const char *data, std::size_t size, std::string &request);
  // The client closed its side.
  void EndOfInput() { inputDone_ = true; }

  void Answer(const std::string &reply, long long nowMs);
  const char *UnsentData() const { return output_.data() + sent_; }
  std::size_t UnsentSize() const { return output_.size() - sent_; }
  void Sent(std::size_t count) { sent_ += count; }

  bool TurnedAway() const { return turnedAway_; }
  bool Answered() const { return answered_; }
  bool InputDone() const { return inputDone_; }
  // Answered, all of it sent, and nothing more to read: time to close.
  bool Finished() const { return answered_ && UnsentSize() == 0 && inputDone_; }
  long long DeadlineMs() const { return deadlineMs_; }

 private:
  bool turnedAway_;
  bool answered_ = false;
  bool inputDone_ = false;
  std::string received_;
  std::string output_;
  std::size_t sent_ = 0;
  long long deadlineMs_;
};

// The running server without its transport: it writes the log, turns
// request lines into answers, frees leases that run out and says when it
// must wake up next. Both the Unix and the Windows server loop drive it.
class ServerEngine {
 public:
  ServerEngine(LicenseFile license, std::unique_ptr<ServerLog> log);

  void Start(long long nowMs);
  // The answer to one request line (without its line end). A STOP request
  // writes the shutdown line, finishes the log and makes Stopping() true;
  // its answer is "STOPPING", or "STOPPING log-incomplete N" when N lines
  // of the log could not be written (they went to the system log).
  std::string Handle(const std::string &request, long long nowMs);
  // Writes the shutdown line for a stop from outside (a signal, the
  // service manager), finishes the log and makes Stopping() true.
  void ShutDown(long long nowMs);
  // Frees the leases that ran out and writes waiting log lines.
  void Tick(long long nowMs);
  // Milliseconds until Tick() has work, or -1 when it has none.
  long long MsUntilWork(long long nowMs) const;
  bool Stopping() const { return stopping_; }
  // Lines of this run's log that never reached the file; known once stopping.
  unsigned long long UnwrittenLogLines() const { return unwrittenLogLines_; }

 private:
  void WriteLog(const std::string &line);
  void Stop();

  LicenseService service_;
  std::unique_ptr<ServerLog> log_;
  bool stopping_ = false;
  unsigned long long unwrittenLogLines_ = 0;
};

// Exit status of a server that stopped with lines of its log unwritten.
constexpr int kLogIncompleteStatus = 3;

// Answers a turned-away client gets.
extern const char kBusyAnswer[];

}  // namespace kiv::server
