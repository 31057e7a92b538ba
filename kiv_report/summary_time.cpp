#include "summary_time.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace kiv::summary {
namespace {

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// `digits` decimal digits at `at`, moved past.
bool Digits(const std::string &text, size_t &at, size_t digits, int &value) {
  if (at + digits > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const char c = text[at + i];
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  at += digits;
  return true;
}

bool Expect(const std::string &text, size_t &at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// The local time's offset from UTC at the moment `time`, in seconds.
int64_t OffsetAt(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

}  // namespace

bool ParseDate(const std::string &text, bool end_of_day, int64_t &time) {
  size_t at = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) || !Expect(text, at, '-') ||
      !Digits(text, at, 2, day)) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) return false;
  const bool date_only = at == text.size();
  if (!date_only) {
    if (text[at] != 'T' && text[at] != ' ') return false;
    ++at;
    if (!Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute)) return false;
    if (at < text.size() && text[at] == ':' && (++at, !Digits(text, at, 2, second))) return false;
    if (hour > 23 || minute > 59 || second > 59) return false;
  }
  bool has_offset = false;
  int offset = 0;
  if (!date_only && at < text.size()) {
    has_offset = true;
    if (text[at] == 'Z') {
      ++at;
    } else if (text[at] == '+' || text[at] == '-') {
      const int sign = text[at++] == '-' ? -1 : 1;
      int offset_hours = 0, offset_minutes = 0;
      if (!Digits(text, at, 2, offset_hours)) return false;
      if (at < text.size() && text[at] == ':') ++at;
      if (!Digits(text, at, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59) return false;
      offset = sign * (offset_hours * 3600 + offset_minutes * 60);
    } else {
      return false;
    }
  }
  if (at != text.size()) return false;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day + (date_only && end_of_day ? 1 : 0);
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  const int64_t wall = static_cast<int64_t>(timegm(&tm));
  time = has_offset ? wall - offset : LocalToUtc(wall);
  return true;
}

std::tm LocalFields(int64_t time) {
  const std::time_t t = static_cast<std::time_t>(time);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

namespace {

// Two decimal digits of `value` (below 100) at `at`.
char *TwoDigits(char *at, long value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}

// "YYYY-MM-DD?HH:MM:SS" of `tm` at `at` (a four-digit year, as %04d
// writes the years 0 to 9999), with `between` between the date and time.
char *DateAndTime(char *at, const std::tm &tm, char between) {
  const long year = tm.tm_year + 1900L;
  if (year < 0 || year > 9999) {
    at += std::snprintf(at, 16, "%04ld", year);
  } else {
    at = TwoDigits(TwoDigits(at, year / 100), year % 100);
  }
  *at++ = '-';
  at = TwoDigits(at, tm.tm_mon + 1);
  *at++ = '-';
  at = TwoDigits(at, tm.tm_mday);
  *at++ = between;
  at = TwoDigits(at, tm.tm_hour);
  *at++ = ':';
  at = TwoDigits(at, tm.tm_min);
  *at++ = ':';
  return TwoDigits(at, tm.tm_sec);
}

// The local date and time of `time` from the C library, or from the
// offset it gave for the same hour of UTC. A summary may show a time in
// each of millions of rows, on several threads, and every call of the C
// library takes one process-wide lock. An hour whose first and last second
// have the same offset keeps it throughout (no zone changes its offset
// twice within an hour). Each thread keeps the offsets of a few thousand
// hours (a year's worth), learned afresh when TZ changes.
std::tm TextFields(int64_t time) {
  struct Hour {
    int64_t hour = std::numeric_limits<int64_t>::min();
    long offset = 0;
    bool same = false;  // the offset holds through the hour
  };
  struct Hours {
    std::vector<Hour> hours = std::vector<Hour>(8192);
    std::string zone;  // TZ when they were learned
    bool zone_set = false;
  };
  thread_local Hours known;
  const char *zone = std::getenv("TZ");
  if ((zone != nullptr) != known.zone_set || (zone != nullptr && known.zone != zone)) {
    known.hours.assign(known.hours.size(), Hour());
    known.zone_set = zone != nullptr;
    known.zone = zone != nullptr ? zone : "";
  }
  const int64_t hour = time >= 0 ? time / 3600 : -((-time + 3599) / 3600);
  Hour &entry = known.hours[static_cast<uint64_t>(hour) % known.hours.size()];
  if (entry.hour != hour) {
    const std::tm first = LocalFields(hour * 3600), last = LocalFields(hour * 3600 + 3599);
    entry.hour = hour;
    entry.offset = first.tm_gmtoff;
    entry.same = first.tm_gmtoff == last.tm_gmtoff;
  }
  const Hour &known_hour = entry;
  if (!known_hour.same) return LocalFields(time);
  // The civil date of the local day, as in Howard Hinnant's days_from_civil
  // turned round.
  const int64_t local = time + known_hour.offset;
  const int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400), seconds = local - days * 86400;
  const int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365,
                doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153, day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
  std::tm tm{};
  tm.tm_year = static_cast<int>(yoe + era * 400 + (month <= 2) - 1900);
  tm.tm_mon = static_cast<int>(month - 1);
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(seconds / 3600);
  tm.tm_min = static_cast<int>(seconds / 60 % 60);
  tm.tm_sec = static_cast<int>(seconds % 60);
  tm.tm_gmtoff = known_hour.offset;
  return tm;
}

}  // namespace

// Written digit by digit, from the hour's offset.
std::string LocalText(int64_t time) {
  char text[40];
  return std::string(text, DateAndTime(text, TextFields(time), ' '));
}

std::string IsoTime(int64_t time) {
  const std::tm tm = TextFields(time);
  const long offset = tm.tm_gmtoff, magnitude = offset < 0 ? -offset : offset;
  char text[48];
  char *at = DateAndTime(text, tm, 'T');
  *at++ = offset < 0 ? '-' : '+';
  at = TwoDigits(at, magnitude / 3600 % 100);
  *at++ = ':';
  at = TwoDigits(at, magnitude / 60 % 60);
  return std::string(text, at);
}

std::vector<HourPiece> LocalHours(int64_t begin, int64_t end) {
  std::vector<HourPiece> pieces;
  for (int64_t at = begin; at < end;) {
    const std::tm tm = LocalFields(at);
    const int64_t offset = tm.tm_gmtoff;
    // The offset is taken to hold through the local day when it is the
    // same at its end; else the first moment of another one is looked for.
    const int64_t into_day = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    int64_t limit = std::min(at - into_day + 86400, end);
    if (OffsetAt(limit - 1) != offset) {
      int64_t same = at, other = limit - 1;
      while (other - same > 1) {
        const int64_t middle = same + (other - same) / 2;
        (OffsetAt(middle) == offset ? same : other) = middle;
      }
      limit = other;
    }
    const int weekday = (tm.tm_wday + 6) % 7;
    const int64_t hour_start = at - (tm.tm_min * 60 + tm.tm_sec);
    for (int hour = tm.tm_hour; hour < 24; ++hour) {
      const int64_t piece = std::max(at, hour_start + int64_t{hour - tm.tm_hour} * 3600);
      if (piece >= limit) break;
      pieces.push_back({piece, static_cast<uint8_t>(weekday * 24 + hour)});
    }
    at = limit;
  }
  return pieces;
}

int64_t LocalToUtc(int64_t wall) {
  // The offsets in force a day before and a day after: a clock change in
  // between makes them differ. Each gives the moment the clock would show
  // `wall` at, if that offset held then.
  constexpr int64_t kDay = 86400;
  const int64_t before = wall - OffsetAt(wall - kDay), after = wall - OffsetAt(wall + kDay);
  const bool before_shows = before + OffsetAt(before) == wall, after_shows = after + OffsetAt(after) == wall;
  if (before_shows && after_shows) return std::min(before, after);
  if (after_shows && !before_shows) return after;
  return before;
}

}  // namespace kiv::summary
