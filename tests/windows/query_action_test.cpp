/*
 * Checks the two ends of a license query: the command line built from the two paths, and the
 * message box text and style made from the collected output. The output is wrapped in a
 * RunAppOutput by hand, so no process is started here. Long output goes through the cutting
 * functions, which are also tested alone: one caps the output bytes that are kept, the other the
 * whole text including its closing notice.
 */
#include "query_action.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "run_app_system.h"
#include "shown_output.h"

namespace {

using kiv::windows::QueryMessage;
using kiv::windows::QueryMessageOf;
using kiv::windows::RunAppOutput;

TEST(QueryCommandLine, BothPathsGoInQuotedAsTheyStand) {
  struct Case {
    const char *query, *license, *commandLine;
  } const cases[] = {
      {"C:\\kiv\\kiv_query.exe", "C:\\kiv\\kiv.lic", "\"C:\\kiv\\kiv_query.exe\" \"C:\\kiv\\kiv.lic\""},
      {"C:\\Program Files\\KIV\\kiv_query.exe", "D:\\my licenses\\a b.lic",
       "\"C:\\Program Files\\KIV\\kiv_query.exe\" \"D:\\my licenses\\a b.lic\""},
      {"", "", "\"\" \"\""},
  };
  for (const Case &c : cases) EXPECT_EQ(kiv::windows::QueryCommandLine(c.query, c.license), c.commandLine);
}

// An output block holding `text`, as RunApp hands it over.
RunAppOutput OutputHolding(kiv::windows::RunAppApi &api, const std::string &text) {
  const auto heap = api.CreateHeap(kiv::windows::kRunAppHeapInitialSize);
  // Rounds up to the next multiple of 4096 that is strictly larger than the text, so at least one
  // zero byte follows it: 4096 bytes of text get a block of 8192.
  const std::size_t size = (text.size() / 4096 + 1) * 4096;
  char *block = static_cast<char *>(api.AllocateZeroed(heap, size));
  std::copy(text.begin(), text.end(), block);  // the rest of the block stays zero
  // The output takes over the heap and the block and gives both back through `api`, so `api` has
  // to outlive it.
  return RunAppOutput(api, heap, block, size, static_cast<std::ptrdiff_t>(text.size()));
}

TEST(QueryMessageOf, OutputIsShownInAnInformationBox) {
  kiv::windows::SystemRunAppApi api;
  const QueryMessage message = QueryMessageOf(OutputHolding(api, "Features:\r\n  CADpro 5\r\n"));
  EXPECT_EQ(message.text, "Features:\r\n  CADpro 5\r\n");
  EXPECT_EQ(message.style, 0x40u);
}

TEST(QueryMessageOf, ZeroBytesAreLeftOutSoThatNothingAfterThemIsLost) {
  kiv::windows::SystemRunAppApi api;
  // The length 8 is passed because construction from the bare literal would stop at the first zero
  // byte and leave just "a". Three of the eight bytes are zero, so five are shown.
  const QueryMessage message = QueryMessageOf(OutputHolding(api, std::string("a\0b\r\n\0\0c", 8)));
  EXPECT_EQ(message.text, "ab\r\nc");
  EXPECT_EQ(message.style, 0x40u);
}

TEST(QueryMessageOf, OutputPastWhatABoxShowsGivesItsFirstLinesAndWhatWasCut) {
  std::string output;
  while (output.size() <= 200000) output += "feature line " + std::to_string(output.size()) + "\r\n";
  kiv::windows::SystemRunAppApi api;
  const QueryMessage message = QueryMessageOf(OutputHolding(api, output));
  EXPECT_EQ(message.style, 0x40u);
  const std::string notice = "[Output cut: showing the first 32766 of " + std::to_string(output.size()) + " bytes]";
  // Room is set aside for the notice and for one line feed, which is needed when the cut does not
  // fall on a line end. The total has six digits, so the notice is 53 bytes long and the search
  // starts at index 32711; at most 32712 bytes are kept, and the result stays below 32766.
  const std::size_t kept = output.rfind('\n', 32766 - notice.size() - 1 - 1) + 1;
  EXPECT_EQ(message.text, output.substr(0, kept) + "[Output cut: showing the first " + std::to_string(kept) + " of " +
                              std::to_string(output.size()) + " bytes]");
  EXPECT_LE(message.text.size(), 32766u);
}

TEST(QueryMessageOf, OutputUpToTheBoxLimitIsShownWhole) {
  for (std::size_t size : {1u, 32766u}) {
    kiv::windows::SystemRunAppApi api;
    const std::string output(size, 'w');
    EXPECT_EQ(QueryMessageOf(OutputHolding(api, output)).text, output);
  }
  kiv::windows::SystemRunAppApi api;
  // Without a line end the kept part is cut at the exact byte and a line feed is added: 32713 + 1
  // + 52 bytes of notice make 32766.
  EXPECT_EQ(QueryMessageOf(OutputHolding(api, std::string(32767, 'w'))).text,
            std::string(32713, 'w') + "\n[Output cut: showing the first 32713 of 32767 bytes]");
}

// The cap counts output bytes, not the notice, which comes on top. With a cap of 10,
// "abc\r\ndefgh\r\n" has its last line feed within the cap at index 4, so 5 bytes stay.
TEST(ShownOutput, CutsOnlyPastTheCapAndThenAtALineEnd) {
  struct Case {
    const char *name;
    std::string output;
    std::size_t cap;
    std::string shown;
  } const cases[] = {
      {"short", "a\r\nb", 10, "a\r\nb"},
      {"exactly the cap", "0123456789", 10, "0123456789"},
      {"one past, cut after the CR LF", "abc\r\ndefgh\r\n", 10, "abc\r\n[Output cut: showing the first 5 of 12 bytes]"},
      {"a line end on the cap's last byte", "012345678\nX", 10,
       "012345678\n[Output cut: showing the first 10 of 11 bytes]"},
      {"no line end", "0123456789AB", 10, "0123456789\n[Output cut: showing the first 10 of 12 bytes]"},
      {"empty", "", 10, ""},
  };
  for (const Case &c : cases) EXPECT_EQ(kiv::ShownOutput(c.output, c.output.size(), c.cap), c.shown) << c.name;
  EXPECT_EQ(kiv::kShownOutputCap, 64u * 1024);
}

TEST(ShownOutputWithin, TheCutTextAndItsLastLineStayWithinTheLimit) {
  std::string output;
  for (int i = 0; i < 30; ++i) output += "row " + std::to_string(i) + "\n";
  // The thirty rows take 10 * 6 + 20 * 7 = 200 bytes, so the first limit just fits them and 199 is
  // the first that forces a cut.
  for (std::size_t limit : {output.size(), output.size() - 1, std::size_t{60}, std::size_t{100}}) {
    const std::string shown = kiv::ShownOutputWithin(output, output.size(), limit);
    EXPECT_LE(shown.size(), limit) << limit;
    if (limit >= output.size()) {
      EXPECT_EQ(shown, output);
      continue;
    }
    // No row contains a bracket, so the first one starts the notice. Its position equals the kept
    // count just because the cut falls on a line end; an added line feed would shift it by one.
    const std::size_t kept = shown.find('[');
    ASSERT_NE(kept, std::string::npos) << shown;
    EXPECT_EQ(shown.substr(0, kept), output.substr(0, kept)) << limit;
    EXPECT_EQ(shown.substr(kept), "[Output cut: showing the first " + std::to_string(kept) + " of " +
                                      std::to_string(output.size()) + " bytes]");
  }
}

}  // namespace
