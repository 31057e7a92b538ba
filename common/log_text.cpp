#include "log_text.h"

#include <cstring>
#include <ctime>
#include <utility>

namespace kiv {

namespace {

// The value of the `count` (1 to 8) decimal digits at the low end of the
// little-endian `digits`, each byte a digit's value: two, four, then eight
// digits combined at a time.
inline uint64_t DigitsValue(uint64_t digits, int count) {
  digits <<= 8 * (8 - count);  // as if led by zeros
  digits = digits * 10 + (digits >> 8);
  return (((digits & 0x000000FF000000FF) * (100 + (uint64_t{1000000} << 32))) +
          (((digits >> 16) & 0x000000FF000000FF) * (1 + (uint64_t{10000} << 32)))) >>
         32;
}

}  // namespace

int32_t LogNumber(std::string_view text) {
  const char *at = text.data();
  const char *const end = at + text.size();
  bool negative = false;
  if (at<end &&static_cast<unsigned char>(*at - '0')> 9) {  // most numbers begin with their digits
    while (at < end && (*at == ' ' || (*at >= '\t' && *at <= '\r'))) ++at;
    if (at < end && (*at == '+' || *at == '-')) negative = *at++ == '-';
  }
  while (at < end && *at == '0') ++at;
  // Eleven significant digits are past the 32-bit range already: digits
  // after them change nothing and are not read.
  const char *const last = end - at > 11 ? at + 11 : end;
  uint64_t value = 0;
  if (last - at >= 8) {
    // Eight bytes at once: the digits that lead them (a byte below '0'
    // wraps to a top bit set, one above '9' adds up to one).
    uint64_t word;
    std::memcpy(&word, at, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    const uint64_t digits = word - 0x3030303030303030;
    const uint64_t others = (digits | (word + 0x4646464646464646)) & 0x8080808080808080;
    const int count = others == 0 ? 8 : __builtin_ctzll(others) / 8;
    if (count > 0) value = DigitsValue(digits, count);
    at = count == 8 ? at + 8 : last;
  }
  for (; at < last && static_cast<unsigned char>(*at - '0') <= 9; ++at) {
    value = value * 10 + static_cast<unsigned>(*at - '0');
  }
  if (negative) return value >= uint64_t{1} << 31 ? INT32_MIN : -static_cast<int32_t>(value);
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

int32_t Span32(int64_t later, int64_t earlier) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(later) - static_cast<uint64_t>(earlier)));
}

namespace {

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t &y, int &m, int &d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The local time zone's offset from UTC at `seconds`. The reentrant form
// of localtime: report texts are made on several threads at once, and
// localtime's one shared result would be overwritten by another thread.
bool ZoneOffset(int64_t seconds, int64_t &offset) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
#if defined(_WIN32)
  if (localtime_s(&local, &t) != 0) return false;
#else
  if (localtime_r(&t, &local) == nullptr) return false;
#endif
  const int64_t as_utc = DaysFromCivil(local.tm_year + int64_t{1900}, local.tm_mon + 1, local.tm_mday) * 86400 +
                         static_cast<int64_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  offset = as_utc - seconds;
  return true;
}

}  // namespace

namespace {

// "00" to "99" end to end: two digits are written at a time.
struct TwoDigits {
  char text[200];
};

constexpr TwoDigits MakeTwoDigits() {
  TwoDigits digits{};
  for (int value = 0; value < 100; ++value) {
    digits.text[static_cast<std::size_t>(2 * value)] = static_cast<char>('0' + value / 10);
    digits.text[static_cast<std::size_t>(2 * value + 1)] = static_cast<char>('0' + value % 10);
  }
  return digits;
}

constexpr TwoDigits kTwoDigits = MakeTwoDigits();

// `value` (below 100) in two digits.
char *WriteTwoDigits(char *out, int value) {
  std::memcpy(out, kTwoDigits.text + static_cast<std::ptrdiff_t>(2 * value), 2);
  return out + 2;
}

// `value` (below 100) without a leading zero.
char *WriteSmall(char *out, int value) {
  if (value >= 10) return WriteTwoDigits(out, value);
  *out = static_cast<char>('0' + value);
  return out + 1;
}

}  // namespace

char *WriteDuration(char *out, int32_t span) {
  if (span <= 0) return out;
  int32_t days = span / 86400;
  const int in_day = static_cast<int>(span % 86400);
  const int hours = in_day / 3600, minutes = in_day / 60 % 60, seconds = in_day % 60;
  if (days > 0) {
    char digits[12];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + days % 10);
      days /= 10;
    } while (days > 0);
    while (n > 0) *out++ = digits[--n];
    *out++ = 'd';
  }
  // Once a unit is written, every smaller one follows.
  const bool from_hours = span >= 3600, from_minutes = span >= 60;
  if (from_hours) {
    out = WriteSmall(out, hours);
    *out++ = 'h';
  }
  if (from_minutes) {
    out = WriteSmall(out, minutes);
    *out++ = 'm';
  }
  out = WriteSmall(out, seconds);
  *out++ = 's';
  return out;
}

void AppendDuration(std::string &out, int32_t span) {
  char text[32];
  out.append(text, static_cast<size_t>(WriteDuration(text, span) - text));
}

std::string DurationText(int32_t span) {
  std::string text;
  AppendDuration(text, span);
  return text;
}

// Spans are learnt an hour of UTC at a time: an hour whose two ends have
// the same offset has it throughout, since no zone changes its offset
// twice within one hour. An hour next to a known span with its offset
// extends the span, so a report's times, which mostly move forward, keep
// finding theirs at once.
bool LocalTimeFormatter::OffsetOf(int64_t seconds, int64_t &offset) {
  for (size_t k = 0; k < kSpans; ++k) {
    if (seconds >= spans_[k].begin && seconds < spans_[k].end) {
      offset = spans_[k].offset;
      if (k > 0) std::swap(spans_[0], spans_[k]);
      return true;
    }
  }
  return LearnSpan(seconds, offset);
}

bool LocalTimeFormatter::LearnSpan(int64_t seconds, int64_t &offset) {
  const int64_t hour = FloorDiv(seconds, 3600) * 3600;
  int64_t at_begin = 0, at_end = 0;
  if (!ZoneOffset(hour, at_begin) || !ZoneOffset(hour + 3599, at_end) || at_begin != at_end) {
    // The offset changes within this hour: ask for this time alone.
    return ZoneOffset(seconds, offset);
  }
  offset = at_begin;
  for (Span &span : spans_) {
    if (span.begin < span.end && span.offset == at_begin && (span.end == hour || span.begin == hour + 3600)) {
      if (span.end == hour) {
        span.end = hour + 3600;
      } else {
        span.begin = hour;
      }
      std::swap(span, spans_[0]);
      return true;
    }
  }
  for (size_t k = kSpans - 1; k > 0; --k) spans_[k] = spans_[k - 1];
  spans_[0] = {hour, hour + 3600, at_begin};
  return true;
}

LocalTimeFormatter::LocalTimeFormatter() {
#if !defined(_WIN32)
  tzset();
#endif
}

char *LocalTimeFormatter::Write(char *out, int64_t seconds) {
  int64_t offset = 0;
  if (!OffsetOf(seconds, offset)) {
    // Only times the C library cannot place at all; show them as UTC.
    offset = 0;
  }
  const int64_t local = seconds + offset;
  const int64_t days = FloorDiv(local, 86400);
  const int in_day = static_cast<int>(local - days * 86400);
  if (!day_cached_ || days != cached_day_) {
    int64_t year = 0;
    int month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    // 32-bit times lie in the years 1901 to 2038.
    const int y = static_cast<int>(year < 0 ? 0 : year % 10000);
    const char date[11] = {
        ' ',
        static_cast<char>('0' + month / 10),
        static_cast<char>('0' + month % 10),
        '-',
        static_cast<char>('0' + day / 10),
        static_cast<char>('0' + day % 10),
        '-',
        static_cast<char>('0' + y / 1000),
        static_cast<char>('0' + y / 100 % 10),
        static_cast<char>('0' + y / 10 % 10),
        static_cast<char>('0' + y % 10),
    };
    std::memcpy(date_, date, sizeof date_);
    cached_day_ = days;
    day_cached_ = true;
  }
  char *at = WriteTwoDigits(out, in_day / 3600);
  *at++ = ':';
  at = WriteTwoDigits(at, in_day / 60 % 60);
  *at++ = ':';
  at = WriteTwoDigits(at, in_day % 60);
  std::memcpy(at, date_, sizeof date_);
  return out + kTextSize;
}

void LocalTimeFormatter::Append(std::string &out, int64_t seconds) {
  char text[kTextSize];
  out.append(text, static_cast<size_t>(Write(text, seconds) - text));
}

std::string LocalTimeFormatter::Text(int64_t seconds) {
  std::string text;
  Append(text, seconds);
  return text;
}

}  // namespace kiv
