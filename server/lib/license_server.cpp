#include "license_server.h"

#include <cstdio>
#include <stdexcept>
#include <utility>

#include "license_file.h"
#include "server_engine.h"
#include "server_log.h"
#include "server_transport.h"
#include "system_log.h"

namespace kiv::server {

namespace {

// Renaming the log away must never move the server's own files.
void refuseLogOver(const std::string &logPath, const std::string &path, const char *what) {
  if (sameFile(logPath, path)) throw std::runtime_error("log file " + logPath + " is " + what);
}

// Leaves the reason where the administrator looks: the log file (without
// renaming an older one) and the system log, as well as standard error.
void reportStartFailure(const std::string &logPath, bool logIsOurs, const std::string &reason) {
  std::fprintf(stderr, "kiv_lsrv: %s\n", reason.c_str());
  std::fflush(stderr);
  reportToSystemLog(SystemLogLevel::error, "did not start: " + reason);
  if (!logIsOurs) appendToLog(logPath, logline::notStarted(nowMilliseconds() / 1000, reason));
}

}  // namespace

StartedServer::StartedServer(std::unique_ptr<ServerTransport> transport, std::unique_ptr<ServerEngine> engine)
    : transport_(std::move(transport)), engine_(std::move(engine)) {}

StartedServer::~StartedServer() = default;

std::unique_ptr<StartedServer> startLicenseServer(const std::string &licensePath, const std::string &logPath) {
  std::unique_ptr<ServerTransport> transport;
  std::string endpoint;
  try {
    LicenseFile license = loadLicenseFile(licensePath);
    endpoint = license.socketPath;
    transport = claimEndpoint(endpoint);
    refuseLogOver(logPath, licensePath, "the license file");
    refuseLogOver(logPath, endpoint, "the server's socket");
    std::string oldLog = rotateExistingLog(logPath);
    auto log = std::make_unique<ServerLog>(logPath);
    if (!oldLog.empty()) std::printf("kiv_lsrv: old log renamed to %s\n", oldLog.c_str());
    std::printf("kiv_lsrv: serving on %s, log %s\n", endpoint.c_str(), logPath.c_str());
    std::fflush(stdout);
    auto engine = std::make_unique<ServerEngine>(std::move(license), std::move(log));
    engine->start(nowMilliseconds());
    return std::make_unique<StartedServer>(std::move(transport), std::move(engine));
  } catch (const std::exception &failure) {
    // A log path that names the license file or the socket is never written.
    bool logIsOurs = sameFile(logPath, licensePath) || (!endpoint.empty() && sameFile(logPath, endpoint));
    transport.reset();
    reportStartFailure(logPath, logIsOurs, failure.what());
    return nullptr;
  }
}

int serveLicenseServer(StartedServer &server) {
  ServerEngine &engine = *server.engine_;
  try {
    server.transport_->serve(engine);
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "kiv_lsrv: %s\n", failure.what());
    reportToSystemLog(SystemLogLevel::error, failure.what());
    if (!engine.stopping()) engine.shutDown(nowMilliseconds());
    return 1;
  }
  return engine.unwrittenLogLines() == 0 ? 0 : kLogIncompleteStatus;
}

int runLicenseServer(const std::string &licensePath, const std::string &logPath) {
  std::unique_ptr<StartedServer> server = startLicenseServer(licensePath, logPath);
  return server ? serveLicenseServer(*server) : 1;
}

}  // namespace kiv::server
