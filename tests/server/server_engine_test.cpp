/*
 * Tests the state of one client connection and the sharing out of connection slots, with plain
 * strings and numbers in place of sockets and clocks. Bytes go in through Take, which reports when
 * a request line is complete; Answer queues the reply, and Sent removes what has been written. A
 * connection is finished only when its input is done and its output has left. SlotForNewClient
 * decides from the counts alone whether a newcomer is served, turned away or given no slot.
 */
#include "lib/server_engine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kiv::server::ClientConnection;
using Input = ClientConnection::Input;

std::string Unsent(const ClientConnection &connection) {
  return std::string(connection.UnsentData(), connection.UnsentSize());
}

// The line end is not part of the request, be it LF or CRLF, and an empty line is a request too.
// Exactly 512 characters are still accepted.
TEST(ClientConnection, TakesARequestLineInPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::string request;
  } cases[] = {
      {{"STATUS\n"}, "STATUS"},
      {{"STA", "TUS\r\n"}, "STATUS"},
      {{"CHECKOUT a b ", "c", "\n"}, "CHECKOUT a b c"},
      {{std::string(512, 'x') + "\n"}, std::string(512, 'x')},
      {{"\n"}, ""},
  };
  for (const Case &c : cases) {
    ClientConnection connection(false, 0);
    std::string request;
    // Runs over every piece but the last. Writing i + 1 on the left avoids subtracting from an
    // unsigned size.
    for (std::size_t i = 0; i + 1 < c.pieces.size(); ++i)
      EXPECT_EQ(connection.Take(c.pieces[i].data(), c.pieces[i].size(), request), Input::incomplete);
    const std::string &last = c.pieces.back();
    ASSERT_EQ(connection.Take(last.data(), last.size(), request), Input::request) << c.request;
    EXPECT_EQ(request, c.request);
    EXPECT_TRUE(connection.InputDone());
    EXPECT_FALSE(connection.Finished());  // not yet answered
  }
}

// The first text has no newline: 513 characters are refused at once, without waiting for the line
// to end. The request string stays untouched and the error is already queued for sending.
TEST(ClientConnection, ALineOverTheLimitIsAnsweredNotServed) {
  for (const std::string &text : {std::string(513, 'x'), std::string(600, 'x') + "\n"}) {
    ClientConnection connection(false, 0);
    std::string request;
    EXPECT_EQ(connection.Take(text.data(), text.size(), request), Input::finished);
    EXPECT_EQ(request, "");
    EXPECT_EQ(Unsent(connection), "ERROR request too long\n");
  }
}

TEST(ClientConnection, AnAnswerLeavesInPiecesAndThenTheConnectionIsDone) {
  ClientConnection connection(false, 1000);
  std::string request;
  connection.Take("STATUS\n", 7, request);
  connection.Answer("FEATURE A 1 0 0\nEND", 2000);
  // The time limit counts from the answer at 2000, not from the creation of the connection at
  // 1000.
  EXPECT_EQ(connection.DeadlineMs(), 2000 + kiv::server::kAnswerTimeLimitMs);
  EXPECT_EQ(Unsent(connection), "FEATURE A 1 0 0\nEND\n");
  // The answer is 20 bytes with the newline that Answer adds. The first 8 are "FEATURE ", which
  // leaves the 12 sent below.
  connection.Sent(8);
  EXPECT_EQ(Unsent(connection), "A 1 0 0\nEND\n");
  EXPECT_FALSE(connection.Finished());
  connection.Sent(12);
  EXPECT_TRUE(connection.Finished());
}

TEST(ClientConnection, ATurnedAwayClientIsToldBusyAndItsLineIsStillRead) {
  ClientConnection connection(true, 0);
  EXPECT_TRUE(connection.TurnedAway());
  EXPECT_EQ(Unsent(connection), "ERROR server busy\n");
  connection.Sent(connection.UnsentSize());
  // The busy message is queued on creation, so here the output is done before the input, the
  // reverse of a served client.
  EXPECT_FALSE(connection.Finished());  // its request has not been read yet
  std::string request;
  EXPECT_EQ(connection.Take("STAT", 4, request), Input::incomplete);
  EXPECT_EQ(connection.Take("US\n", 3, request), Input::finished);
  EXPECT_EQ(request, "");  // never served
  EXPECT_TRUE(connection.Finished());
  // Created at time 0 and never given an answer, this connection has the answer limit counted from
  // its creation.
  EXPECT_EQ(connection.DeadlineMs(), kiv::server::kAnswerTimeLimitMs);
}

// Each pair holds the connections served and those turned away, first for everyone, then for the
// user who connects. Either full share leads to turning away, and once the matching share of
// turned-away slots is full too, there is no slot at all.
TEST(ClientSlots, OneUserNeverTakesTheSlotsTheOthersNeed) {
  using kiv::server::ClientSlot;
  const std::size_t all = kiv::server::kMaxConnections, busy = kiv::server::kMaxTurnedAway;
  const std::size_t mine = kiv::server::kMaxConnectionsPerUser, myBusy = kiv::server::kMaxTurnedAwayPerUser;
  struct Case {
    kiv::server::SlotsHeld all, ofUser;
    ClientSlot slot;
  } cases[] = {
      {{0, 0}, {0, 0}, ClientSlot::served},
      {{mine - 1, 0}, {mine - 1, 0}, ClientSlot::served},
      {{mine, 0}, {mine, 0}, ClientSlot::turnedAway},  // the user's share is taken
      {{mine, myBusy}, {mine, myBusy}, ClientSlot::none},
      {{mine, myBusy}, {0, 0}, ClientSlot::served},  // another user still is served
      {{all, 0}, {0, 0}, ClientSlot::turnedAway},    // every slot taken
      {{all, busy}, {0, 0}, ClientSlot::none},
  };
  for (const Case &c : cases)
    EXPECT_EQ(kiv::server::SlotForNewClient(c.all, c.ofUser), c.slot) << c.all.served << " " << c.ofUser.served;
  // Both limits per user must be strictly below the totals; otherwise one user could fill every
  // slot and the case of another user still being served could not hold.
  EXPECT_LT(mine, all);
  EXPECT_LT(myBusy, busy);
}

}  // namespace
