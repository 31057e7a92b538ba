#include "lib/server_engine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kiv::server::ClientConnection;
using Input = ClientConnection::Input;

std::string unsent(const ClientConnection &connection) {
  return std::string(connection.unsentData(), connection.unsentSize());
}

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
    for (std::size_t i = 0; i + 1 < c.pieces.size(); ++i)
      EXPECT_EQ(connection.take(c.pieces[i].data(), c.pieces[i].size(), request), Input::incomplete);
    const std::string &last = c.pieces.back();
    ASSERT_EQ(connection.take(last.data(), last.size(), request), Input::request) << c.request;
    EXPECT_EQ(request, c.request);
    EXPECT_TRUE(connection.inputDone());
    EXPECT_FALSE(connection.finished());  // not yet answered
  }
}

TEST(ClientConnection, ALineOverTheLimitIsAnsweredNotServed) {
  for (const std::string &text : {std::string(513, 'x'), std::string(600, 'x') + "\n"}) {
    ClientConnection connection(false, 0);
    std::string request;
    EXPECT_EQ(connection.take(text.data(), text.size(), request), Input::finished);
    EXPECT_EQ(request, "");
    EXPECT_EQ(unsent(connection), "ERROR request too long\n");
  }
}

TEST(ClientConnection, AnAnswerLeavesInPiecesAndThenTheConnectionIsDone) {
  ClientConnection connection(false, 1000);
  std::string request;
  connection.take("STATUS\n", 7, request);
  connection.answer("FEATURE A 1 0 0\nEND", 2000);
  EXPECT_EQ(connection.deadlineMs(), 2000 + kiv::server::kAnswerTimeLimitMs);
  EXPECT_EQ(unsent(connection), "FEATURE A 1 0 0\nEND\n");
  connection.sent(8);
  EXPECT_EQ(unsent(connection), "A 1 0 0\nEND\n");
  EXPECT_FALSE(connection.finished());
  connection.sent(12);
  EXPECT_TRUE(connection.finished());
}

TEST(ClientConnection, ATurnedAwayClientIsToldBusyAndItsLineIsStillRead) {
  ClientConnection connection(true, 0);
  EXPECT_TRUE(connection.turnedAway());
  EXPECT_EQ(unsent(connection), "ERROR server busy\n");
  connection.sent(connection.unsentSize());
  EXPECT_FALSE(connection.finished());  // its request has not been read yet
  std::string request;
  EXPECT_EQ(connection.take("STAT", 4, request), Input::incomplete);
  EXPECT_EQ(connection.take("US\n", 3, request), Input::finished);
  EXPECT_EQ(request, "");  // never served
  EXPECT_TRUE(connection.finished());
  EXPECT_EQ(connection.deadlineMs(), kiv::server::kAnswerTimeLimitMs);
}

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
    EXPECT_EQ(kiv::server::slotForNewClient(c.all, c.ofUser), c.slot) << c.all.served << " " << c.ofUser.served;
  EXPECT_LT(mine, all);
  EXPECT_LT(myBusy, busy);
}

}  // namespace
