#pragma once

#include <string>

namespace kiv::server {

// How a request to the server went.
enum class ServerReach {
  answered,    // reply holds the server's answer
  notRunning,  // nothing listens at the endpoint
  busy,        // the server serves as many clients as it can
  noAnswer,    // it takes no connection, or sends nothing, within the time limit
  refused,     // no permission to use the endpoint
  failed,      // anything else (error says what)
};

struct ServerAnswer {
  ServerReach reach = ServerReach::failed;
  std::string reply;  // without its last line feed
  std::string error;  // for everything but answered: a sentence naming the endpoint
};

// Sends one request line to the server at endpoint (a socket path on Unix, a
// pipe name on Windows) and reads its whole answer, of any size, until the
// server closes the connection. Connecting, sending and every wait for more
// of the answer each end after timeoutMs without progress.
ServerAnswer AskServer(const std::string &endpoint, const std::string &request, int timeoutMs);

// For the transports (server_client_posix.cpp, server_client_win.cpp): the
// outcomes that do not depend on the platform.
ServerAnswer ServerFailure(ServerReach reach, std::string error);
ServerAnswer ServerSilent(const std::string &endpoint, int timeoutMs);
// The outcome of a request whose connection the server closed after
// sending `reply` (the whole answer as read).
ServerAnswer AnswerOf(const std::string &endpoint, std::string reply);

}  // namespace kiv::server
