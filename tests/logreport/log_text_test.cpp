// Numbers, time and duration texts and markers shared by both readings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "log_markers.h"
#include "log_text.h"

namespace kiv {
namespace {

TEST(LogNumber, ConvertsAsAtolHeldTo32Bits) {
  const struct {
    const char *text;
    int32_t value;
  } cases[] = {
      {"5", 5},
      {"1766059200", 1766059200},
      {"  \t42", 42},
      {"+7", 7},
      {"-3", -3},
      {"34-5", 34},
      {"12abc", 12},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {"+-5", 0},
      {" - 5", 0},
      {"0000000000000000000042", 42},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999", INT32_MIN},
  };
  for (const auto &c : cases) EXPECT_EQ(LogNumber(c.text), c.value) << '"' << c.text << '"';
}

// Digits are read up to eight at a time: every length and place of a
// number, with whatever follows it (bytes of any value, the text's end),
// gives what atol held to 32 bits gives.
TEST(LogNumber, ReadsAnyTextAsAtolDoes) {
  auto reference = [](const std::string &text) {
    size_t at = 0;
    while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      value = std::min<int64_t>(value * 10 + (text[at] - '0'), int64_t{1} << 40);
    }
    if (negative) value = -value;
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
  };
  std::mt19937 random(5);
  const std::string others[] = {"", " ", "-", "]", "/", ":", "\x8a", "\xff", "\x80", "a", "\x09"};
  for (int trial = 0; trial < 200000; ++trial) {
    std::string text;
    if (random() % 4 == 0) text += "  ";
    if (random() % 5 == 0) text += random() % 2 ? "-" : "+";
    const size_t zeros = random() % 8 == 0 ? random() % 12 : 0;
    text += std::string(zeros, '0');
    const size_t digits = random() % 24;
    for (size_t i = 0; i < digits; ++i) text += static_cast<char>('0' + random() % 10);
    const size_t after = random() % 3;
    for (size_t i = 0; i < after; ++i) text += others[random() % (sizeof others / sizeof *others)];
    if (random() % 3 == 0) text += std::to_string(random());
    ASSERT_EQ(LogNumber(text), reference(text)) << '"' << text << '"';
  }
}

// The search tests sixteen places at a time: every length of text around
// that width, every start and needles found at every place, at the end,
// overlapping a partial match or not at all, against the standard search.
TEST(FindText, FindsWhatTheStandardSearchFinds) {
  std::mt19937 random(7);
  const std::string needles[] = {"o", "on", " on ", "--", "requesting [", "aab", "abab"};
  for (size_t size = 0; size <= 40; ++size) {
    for (int trial = 0; trial < 20; ++trial) {
      std::string text(size, 'a');
      for (char &c : text) c = "ab o-n"[random() % 6];
      const std::string_view view(text);
      for (const std::string &needle : needles) {
        for (size_t from = 0; from <= size + 1; ++from) {
          ASSERT_EQ(FindText(view, needle, from), view.find(needle, from))
              << "text \"" << text << "\" needle \"" << needle << "\" from " << from;
        }
      }
    }
  }
  EXPECT_EQ(FindText("abc", ""), 0u);
  EXPECT_EQ(FindText("abc", "", 3), 3u);
  EXPECT_EQ(FindText("abc", "", 4), std::string_view::npos);
  EXPECT_EQ(FindText("client on", "client on judy"), std::string_view::npos);
}

TEST(DurationText, LeavesOutLeadingZeroUnits) {
  const struct {
    int32_t span;
    const char *text;
  } cases[] = {
      {0, ""},
      {-5, ""},
      {59, "59s"},
      {60, "1m0s"},
      {3600, "1h0m0s"},
      {3725, "1h2m5s"},
      {86400, "1d0h0m0s"},
      {86401, "1d0h0m1s"},
      {5405, "1h30m5s"},
      {INT32_MAX, "24855d3h14m7s"},
  };
  for (const auto &c : cases) EXPECT_EQ(DurationText(c.span), c.text) << c.span;
}

// Every unit from the first one that is not zero, for spans at and around
// each unit's bounds and at random, as the manager's "%dd%dh%dm%ds" rule
// gives them.
TEST(DurationText, MatchesTheRuleForEverySpan) {
  auto reference = [](int32_t span) {
    if (span <= 0) return std::string();
    const int32_t units[4] = {span / 86400, span / 3600 % 24, span / 60 % 60, span % 60};
    std::string text;
    for (int k = 0; k < 4; ++k) {
      if (units[k] == 0 && text.empty()) continue;
      text += std::to_string(units[k]) + "dhms"[k];
    }
    return text;
  };
  std::vector<int32_t> spans;
  for (int32_t span = -3; span < 200000; ++span) spans.push_back(span);
  std::mt19937 random(9);
  for (int i = 0; i < 200000; ++i) spans.push_back(static_cast<int32_t>(random() & 0x7FFFFFFF));
  spans.push_back(INT32_MAX);
  spans.push_back(INT32_MIN);
  for (int32_t span : spans) ASSERT_EQ(DurationText(span), reference(span)) << span;
}

TEST(Span32, WrapsAs32BitArithmetic) {
  EXPECT_EQ(Span32(100, 40), 60);
  EXPECT_EQ(Span32(40, 100), -60);
  EXPECT_EQ(Span32(INT32_MAX, -1), INT32_MIN);
}

// The formatter's cached zone offsets give the same text as localtime and
// strftime, also around daylight-saving changes and in zones with half
// hours or odd historical offsets.
TEST(LocalTimeFormatter, MatchesLocaltime) {
  std::mt19937 random(7);
  for (const char *zone : {"UTC", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "Europe/Amsterdam",
                           "Europe/Berlin", "Australia/Adelaide"}) {
    setenv("TZ", zone, 1);
    tzset();
    LocalTimeFormatter clock;
    std::vector<int64_t> times = {0, 1, 59, 86399, 1766059200, INT32_MAX, INT32_MIN, -1};
    for (int i = 0; i < 3000; ++i) times.push_back(static_cast<int32_t>(random()));
    // Runs of nearby times, as a report has them, across a spring change.
    for (int64_t t = 1741500000; t < 1741700000; t += 997) times.push_back(t);
    for (int64_t t : times) {
      const std::time_t value = static_cast<std::time_t>(t);
      char expected[64];
      std::strftime(expected, sizeof expected, "%H:%M:%S %m-%d-%Y", std::localtime(&value));
      ASSERT_EQ(clock.Text(t), expected) << zone << " at " << t;
    }
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

// The zone's offset at `t`, from the C library.
long GmtOffset(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

std::string LibraryText(int64_t t) {
  const std::time_t value = static_cast<std::time_t>(t);
  std::tm local{};
  localtime_r(&value, &local);
  char text[64];
  std::strftime(text, sizeof text, "%H:%M:%S %m-%d-%Y", &local);
  return text;
}

// Every change of offset in the 32-bit range of times, found an hour at a
// time and then to the second: daylight-saving changes both ways, half and
// quarter hours, and the odd offsets of old local mean time. Around each
// change the formatter gives localtime_r's text, whether it meets the
// times in order (as a report mostly does), backwards, or fresh.
TEST(LocalTimeFormatter, MatchesLocaltimeAroundEveryChangeOfOffset) {
  for (const char *zone :
       {"Europe/Berlin", "America/New_York", "Australia/Adelaide", "Asia/Kolkata", "UTC", "Australia/Lord_Howe"}) {
    setenv("TZ", zone, 1);
    tzset();
    std::vector<int64_t> changes;
    long offset = GmtOffset(INT32_MIN);
    for (int64_t hour = INT32_MIN; hour + 3600 <= INT32_MAX; hour += 3600) {
      const long next = GmtOffset(hour + 3600);
      if (next == offset) continue;
      offset = next;
      int64_t before = hour, after = hour + 3600;  // offsets differ at the two
      while (after - before > 1) {
        const int64_t middle = before + (after - before) / 2;
        (GmtOffset(middle) == GmtOffset(before) ? before : after) = middle;
      }
      changes.push_back(after);
    }
    if (std::string(zone) != "UTC") {
      EXPECT_GE(changes.size(), 3u) << zone;
    }
    std::vector<int64_t> times;
    for (int64_t change : changes) {
      for (int64_t step : {-7200, -3601, -3600, -1801, -61, -2, -1, 0, 1, 2, 59, 1799, 3599, 3600, 7201}) {
        if (change + step >= INT32_MIN && change + step <= INT32_MAX) times.push_back(change + step);
      }
    }
    LocalTimeFormatter forwards, backwards;
    for (int64_t t : times) ASSERT_EQ(forwards.Text(t), LibraryText(t)) << zone << " at " << t;
    for (auto t = times.rbegin(); t != times.rend(); ++t) {
      ASSERT_EQ(backwards.Text(*t), LibraryText(*t)) << zone << " at " << *t << ", backwards";
    }
    for (size_t i = 0; i < times.size(); i += 7) ASSERT_EQ(LocalTimeFormatter().Text(times[i]), LibraryText(times[i]));
    // A report's run of times, a few seconds apart over two years.
    LocalTimeFormatter run;
    for (int64_t t = 1735689600; t < 1735689600 + 2 * 366 * 86400; t += 3593) {
      ASSERT_EQ(run.Text(t), LibraryText(t)) << zone << " at " << t;
    }
  }
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(FindMarkers, FindsEachMarkerAnywhereAndCaseSensitive) {
  EXPECT_EQ(FindMarkers("Start at     : x"), kMarkStart);
  EXPECT_EQ(FindMarkers("Start at    : x"), 0) << "four spaces only";
  EXPECT_EQ(FindMarkers("xx server shutdown @ y"), kMarkShutdown);
  EXPECT_EQ(FindMarkers("NotAuthorized"), kMarkAuthorized);
  EXPECT_EQ(FindMarkers("authorized"), 0);
  EXPECT_EQ(FindMarkers("Authorized processing request"), kMarkAuthorized | kMarkRequest);
  EXPECT_EQ(FindMarkers("user a @ b has expired! [1--2]"), kMarkExpired);
  EXPECT_EQ(FindMarkers("waiting for request"), kMarkWaiting);
  EXPECT_EQ(FindMarkers("[pid 7] client bob on h"), kMarkClient);
  EXPECT_EQ(FindMarkers("client"), 0);
  EXPECT_EQ(FindMarkers("<app: x>"), kMarkApp);
  EXPECT_EQ(FindMarkers(""), 0);
}

// The block index agrees with a line-by-line search on any text, with
// every scan this processor runs, for blocks that begin where a line
// begins or inside one (where a marker that would begin before the block
// is not the line's).
TEST(MarkerIndex, AgreesWithTheSearchOfEachLine) {
  const char *words[] = {"Start at     :",
                         "server shutdown @ ",
                         "Authorized",
                         "processing request",
                         "has expired! [",
                         "waiting for request",
                         "client ",
                         "<app: ",
                         "\n",
                         " ",
                         "x",
                         "wn",
                         "d!",
                         "oc",
                         "cl",
                         "<a",
                         "Au",
                         "wa",
                         " :",
                         "Start at    :",
                         "\n\n"};
  const MarkerScan active = ActiveMarkerScan();
  for (MarkerScan scan : kMarkerScans) {
    if (!UseMarkerScan(scan)) continue;
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
      std::string text;
      const int count = static_cast<int>(random() % 200);
      for (int i = 0; i < count; ++i) text += words[random() % (sizeof words / sizeof *words)];
      // What follows the text starts markers, which must not count.
      PaddedBuffer buffer(text.size() + PaddedBytes::kPadding);
      std::memcpy(buffer.Data(), text.data(), text.size());
      std::memset(buffer.Data() + text.size(), 'S', PaddedBytes::kPadding);
      for (const size_t skip : {size_t{0}, std::min<size_t>(random() % 8, text.size())}) {
        const std::string_view bytes = std::string_view(text).substr(skip);
        MarkerIndex index;
        index.Build(buffer.Bytes(skip, text.size()));
        size_t begin = 0;
        for (size_t k = 0; k < index.LineFeedCount(); ++k) {
          const size_t end = index.LineFeeds()[k];
          ASSERT_EQ(index.LineMarkers(k), FindMarkers(bytes.substr(begin, end - begin)))
              << MarkerScanName(scan) << ": line at " << begin << " from " << skip << " of: " << text;
          begin = end + 1;
        }
        ASSERT_EQ(index.LineFeedCount(), static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')))
            << MarkerScanName(scan);
      }
    }
  }
  UseMarkerScan(active);
}

// The readings' tests run once with each scan named in KIV_MARKER_SCAN:
// the name must be one of the scans, and the one in use, so that no run
// tests another scan than it says. A processor without the named scan
// cannot run it, and says so.
TEST(MarkerScan, IsTheOneTheEnvironmentNames) {
  const char *named = std::getenv("KIV_MARKER_SCAN");
  if (named == nullptr || *named == '\0') {
    EXPECT_TRUE(CanRunMarkerScan(ActiveMarkerScan()));
    EXPECT_TRUE(CanRunMarkerScan(MarkerScan::kBytes));
    return;
  }
  for (MarkerScan scan : kMarkerScans) {
    if (std::string(named) != MarkerScanName(scan)) continue;
    if (!CanRunMarkerScan(scan)) GTEST_SKIP() << "this processor cannot run the " << named << " scan";
    EXPECT_EQ(ActiveMarkerScan(), scan);
    return;
  }
  ADD_FAILURE() << "KIV_MARKER_SCAN names no scan: " << named;
}

}  // namespace
}  // namespace kiv
