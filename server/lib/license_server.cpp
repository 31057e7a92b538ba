/*
 * Starts the license server, runs it and turns the way it ends into an exit status. Starting loads
 * the license, claims the endpoint, renames the old log and starts the engine, in that order; a
 * failure on the way is reported and gives null instead of an exception. Serving hands the engine
 * to the transport, which drives it until the server stops or serving fails.
 */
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
void RefuseLogOver(const std::string &logPath, const std::string &path, const char *what) {
  if (SameFile(logPath, path)) throw std::runtime_error("log file " + logPath + " is " + what);
}

// Leaves the reason where the administrator looks: the log file (without
// renaming an older one) and the system log, as well as standard error.
void ReportStartFailure(const std::string &logPath, bool logIsOurs, const std::string &reason) {
  std::fprintf(stderr, "kiv_lsrv: %s\n", reason.c_str());
  std::fflush(stderr);
  ReportToSystemLog(SystemLogLevel::error, "did not start: " + reason);
  if (!logIsOurs) AppendToLog(logPath, logline::NotStarted(NowMilliseconds() / 1000, reason));
}

}  // namespace

// engine_ is declared after transport_, so it is destroyed first, while the transport still
// exists.
StartedServer::StartedServer(std::unique_ptr<ServerTransport> transport, std::unique_ptr<ServerEngine> engine)
    : transport_(std::move(transport)), engine_(std::move(engine)) {}

// Defined here because the header only declares the two classes, and unique_ptr needs the complete
// types to delete them.
StartedServer::~StartedServer() = default;

std::unique_ptr<StartedServer> StartLicenseServer(const std::string &licensePath, const std::string &logPath) {
  std::unique_ptr<ServerTransport> transport;
  std::string endpoint;
  try {
    LicenseFile license = LoadLicenseFile(licensePath);
    endpoint = license.socketPath;
    // Claimed before the log is touched: a second start for an endpoint in use fails here, before
    // it could rename the running server's log.
    transport = ClaimEndpoint(endpoint);
    RefuseLogOver(logPath, licensePath, "the license file");
    RefuseLogOver(logPath, endpoint, "the server's socket");
    std::string oldLog = RotateExistingLog(logPath);
    auto log = std::make_unique<ServerLog>(logPath);
    if (!oldLog.empty()) std::printf("kiv_lsrv: old log renamed to %s\n", oldLog.c_str());
    std::printf("kiv_lsrv: serving on %s, log %s\n", endpoint.c_str(), logPath.c_str());
    std::fflush(stdout);
    // The license is moved away here, which is one reason the endpoint was copied out; the handler
    // below needs it as well.
    auto engine = std::make_unique<ServerEngine>(std::move(license), std::move(log));
    engine->Start(NowMilliseconds());
    return std::make_unique<StartedServer>(std::move(transport), std::move(engine));
  } catch (const std::exception &failure) {
    // A log path that names the license file or the socket is never written.
    bool logIsOurs = SameFile(logPath, licensePath) || (!endpoint.empty() && SameFile(logPath, endpoint));
    // Gives up the endpoint before the failure is reported.
    transport.reset();
    ReportStartFailure(logPath, logIsOurs, failure.what());
    return nullptr;
  }
}

int ServeLicenseServer(StartedServer &server) {
  ServerEngine &engine = *server.engine_;
  try {
    server.transport_->Serve(engine);
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "kiv_lsrv: %s\n", failure.what());
    ReportToSystemLog(SystemLogLevel::error, failure.what());
    // An engine that is already stopping is not shut down a second time.
    if (!engine.Stopping()) engine.ShutDown(NowMilliseconds());
    return 1;
  }
  return engine.UnwrittenLogLines() == 0 ? 0 : kLogIncompleteStatus;
}

int RunLicenseServer(const std::string &licensePath, const std::string &logPath) {
  std::unique_ptr<StartedServer> server = StartLicenseServer(licensePath, logPath);
  return server ? ServeLicenseServer(*server) : 1;
}

}  // namespace kiv::server
