#pragma once

#include <ctime>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "license_file.h"

namespace kiv::server {

// One license in use.
struct Lease {
  long id = 0;
  std::string feature;
  std::string user;
  std::string machine;
  std::time_t start = 0;
  long long expiresAtMs = 0;     // milliseconds since the epoch; 0: held until checked in
  std::size_t featureIndex = 0;  // of the feature in the license file
};

// What the server does with one request line: the reply for the client, the
// lines for the log (in order), and whether the server is to end.
// Times are milliseconds since the epoch, so that a lease lasts its full
// timeout; the log shows whole seconds.
struct RequestOutcome {
  std::string reply;
  std::vector<std::string> logLines;
  bool stop = false;
};

// The license server without its socket: it hands out and takes back
// licenses of the features of one license file, and turns each request line
// of our protocol into a reply and log lines. Times (milliseconds since the
// epoch) are passed in, so it runs the same in tests as in the server.
//
// Requests (one line each, words separated by blanks):
//   CHECKOUT user machine software -> "GRANTED id" or "DENIED reason"
//   CHECKIN id                     -> "RELEASED id" or "DENIED reason"
//   STATUS -> "FEATURE name count in-use timeout" lines, then
//             "LEASE id feature user machine start expires" lines, then "END"
//   STOP   -> "STOPPING" (after the shutdown line is logged)
// A malformed line gets "ERROR reason" and leaves no trace in the log.
//
// No request scans the leases: a check-out finds its feature by hash and
// keeps a count per feature, the leases stand in the order of their ids
// (each new one at the end), and those with a timeout also in the order in
// which they run out. STATUS takes the time of its answer.
class LicenseService {
 public:
  explicit LicenseService(LicenseFile license);

  RequestOutcome Handle(const std::string &requestLine, long long nowMs);

  // Frees every lease whose time ran out by nowMs; returns their log lines.
  std::vector<std::string> ExpireDue(long long nowMs);

  // The earliest time (ms) a lease runs out, or 0 when none will.
  long long NextExpiryMs() const;

  int InUse(const std::string &feature) const;
  const std::map<long, Lease> &Leases() const { return leases_; }

 private:
  RequestOutcome Checkout(const std::string &user, const std::string &machine, const std::string &software,
                          long long nowMs);
  RequestOutcome Checkin(long id, long long nowMs);
  std::string StatusReply() const;
  void Release(std::map<long, Lease>::iterator lease);

  LicenseFile license_;
  std::vector<int> inUse_;                         // per feature, by its place in the license file
  std::map<long, Lease> leases_;                   // by id: the order in which they were granted
  std::set<std::pair<long long, long>> expiries_;  // (expiresAtMs, id) of leases with a timeout
  long lastId_ = 0;
};

}  // namespace kiv::server
