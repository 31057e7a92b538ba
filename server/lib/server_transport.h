#pragma once

#include <memory>
#include <string>

#include "server_engine.h"

namespace kiv::server {

// Where the server meets its clients: a Unix-domain socket, or a named pipe
// on Windows. Each form moves bytes between clients and ServerEngine without
// blocking, so that a slow client never holds up the others.
class ServerTransport {
 public:
  virtual ~ServerTransport() = default;
  // Serves clients until engine.Stopping() or a stop request
  // (RequestServerStop), which writes the shutdown line.
  virtual void Serve(ServerEngine &engine) = 0;
};

// Takes the endpoint for this server; throws std::runtime_error when
// another server has it ("another server is already running on ...") or it
// cannot be made.
std::unique_ptr<ServerTransport> ClaimEndpoint(const std::string &endpoint);

}  // namespace kiv::server
