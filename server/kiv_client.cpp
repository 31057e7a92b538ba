// kiv_client: takes and gives back licenses, for demos and tests.
#include <cstdio>
#include <string>

#include "lib/command_line.h"
#include "lib/license_file.h"
#include "lib/server_client.h"

namespace {

const char kUsage[] =
    "usage: kiv_client [--] LICENSE checkout USER MACHINE SOFTWARE\n"
    "       kiv_client [--] LICENSE checkin ID\n"
    "       kiv_client --help | --version\n"
    "checkout prints the granted license id; checkin gives that license back.\n"
    "Names: 1 to 63 letters, digits, '.', '_', '-' or '+'.\n";

constexpr int kAnswerTimeoutMs = 10000;

// Accepts 1 to 15 digits that are not all zeros: "007" passes and is sent as typed, "000" does
// not.
bool IsValidId(const std::string &text) {
  if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  return text.find_first_not_of('0') != std::string::npos;
}

// Returns the exit status 2 so that callers can return it directly; a null message prints the
// usage alone.
int UsageError(const char *message) {
  if (message) std::fprintf(stderr, "kiv_client: %s\n", message);
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  int first = 0;
  // A status of 0 or more ends the program with it; a negative one means go on, with the operands
  // starting at `first`.
  if (const int status = kiv::server::ParseCommonOptions(argc, argv, "kiv_client", kUsage, first); status >= 0)
    return status;
  // The operands: LICENSE, the action and its arguments.
  char **operand = argv + first;
  const int count = argc - first;
  if (count < 2) return UsageError(nullptr);
  std::string action = operand[1];
  std::string request;
  // `count` includes LICENSE and the action, so checkout's three names make 5 and checkin's id
  // makes 3.
  if (action == "checkout" && count == 5) {
    // The names are checked before they are joined, because spaces separate the fields of the
    // request.
    for (int i = 2; i < 5; ++i)
      if (!kiv::server::IsValidName(operand[i])) {
        std::fprintf(stderr, "kiv_client: bad name \"%s\"\n", operand[i]);
        return UsageError(nullptr);
      }
    request = std::string("CHECKOUT ") + operand[2] + " " + operand[3] + " " + operand[4];
  } else if (action == "checkin" && count == 3) {
    if (!IsValidId(operand[2])) return UsageError("the id must be a positive whole number");
    request = std::string("CHECKIN ") + operand[2];
  } else {
    return UsageError(nullptr);
  }

  try {
    kiv::server::LicenseFile license = kiv::server::LoadLicenseFile(operand[0]);
    kiv::server::ServerAnswer answer = kiv::server::AskServer(license.socketPath, request, kAnswerTimeoutMs);
    // `error` is read only when no answer came, `reply` only when one did.
    if (answer.reach != kiv::server::ServerReach::answered) {
      std::fprintf(stderr, "kiv_client: %s\n", answer.error.c_str());
      return 1;
    }
    const std::string &reply = answer.reply;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The 8 skips "GRANTED " with its space: "GRANTED 42" prints 42.
    if (reply.rfind("GRANTED ", 0) == 0) {
      std::printf("%s\n", reply.c_str() + 8);
      return 0;
    }
    if (reply.rfind("RELEASED ", 0) == 0) return 0;
    // A denial and an unknown reply differ only in the message; both exit with 1.
    if (reply.rfind("DENIED ", 0) == 0)
      std::fprintf(stderr, "kiv_client: denied: %s\n", reply.c_str() + 7);
    else
      std::fprintf(stderr, "kiv_client: the server says: %s\n", reply.c_str());
    return 1;
  } catch (const std::exception &failure) {
    std::fprintf(stderr, "kiv_client: %s\n", failure.what());
    return 1;
  }
}
