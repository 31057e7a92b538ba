/*
 * Builds the answers that the transports return, so that an outcome reads the same on each
 * platform. A transport hands over the whole reply once the connection has closed, and its text
 * decides between answered, busy and failed.
 */
#include "server_client.h"

#include <utility>

#include "server_engine.h"

namespace kiv::server {

ServerAnswer ServerFailure(ServerReach reach, std::string error) {
  ServerAnswer answer;
  answer.reach = reach;
  answer.error = std::move(error);
  return answer;
}

// Seconds are rounded up, so 1500 ms reads as 2 s and 200 ms as 1 s rather than 0.
ServerAnswer ServerSilent(const std::string &endpoint, int timeoutMs) {
  return ServerFailure(ServerReach::noAnswer, "the server does not answer on " + endpoint + " (nothing within " +
                                                  std::to_string((timeoutMs + 999) / 1000) + " s)");
}

ServerAnswer AnswerOf(const std::string &endpoint, std::string reply) {
  if (reply.empty())
    return ServerFailure(ServerReach::failed, "the server on " + endpoint + " closed the connection without an answer");
  // The line feed has to go before the comparison, since kBusyAnswer has none. Other error replies
  // from the server still count as answered.
  if (reply.back() == '\n') reply.pop_back();
  if (reply == kBusyAnswer)
    return ServerFailure(ServerReach::busy,
                         "the server on " + endpoint + " is busy with as many clients as it serves at once");
  ServerAnswer answer;
  answer.reach = ServerReach::answered;
  answer.reply = std::move(reply);
  return answer;
}

}  // namespace kiv::server
