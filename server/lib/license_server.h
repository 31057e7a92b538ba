#pragma once

#include <memory>
#include <string>

namespace kiv::server {

class ServerEngine;
class ServerTransport;

// A server that has started: its endpoint claimed, the old log renamed and
// the new log begun with its start line. It serves once ServeLicenseServer
// runs it; until then clients wait at the endpoint.
class StartedServer {
 public:
  StartedServer(std::unique_ptr<ServerTransport> transport, std::unique_ptr<ServerEngine> engine);
  ~StartedServer();
  StartedServer(const StartedServer &) = delete;
  StartedServer &operator=(const StartedServer &) = delete;

 private:
  friend int ServeLicenseServer(StartedServer &server);
  std::unique_ptr<ServerTransport> transport_;
  std::unique_ptr<ServerEngine> engine_;
};

// Starts the license server: claims the endpoint named by the license file
// (refusing when another server has it), renames an old log and writes the
// new log's start line. Returns null when it could not start, after leaving
// the reason, with its time, on standard error, in the system log and
// appended to the log file.
std::unique_ptr<StartedServer> StartLicenseServer(const std::string &licensePath, const std::string &logPath);

// Serves requests until a STOP request or RequestServerStop(). Returns the
// exit status: 0 after a stop, 1 when serving failed, and 3
// (kLogIncompleteStatus) after a stop with lines of the log that could not
// be written, which went to the system log.
int ServeLicenseServer(StartedServer &server);

// Starts the server and serves it in the foreground; the exit status of
// ServeLicenseServer, or 1 when it could not start.
int RunLicenseServer(const std::string &licensePath, const std::string &logPath);

// Makes the running server write its shutdown line and end. Safe in a
// signal handler (Unix) and from another thread (Windows).
void RequestServerStop();

}  // namespace kiv::server
