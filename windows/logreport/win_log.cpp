/*
 * Cuts the pieces of log lines into fields for the shared engine, and turns the finished records
 * into column texts. The engine calls ParseLine with the markers of a piece and ApplyStatus for
 * the status text; ReadLogText and ReadLogFile start it. On the way out, WriteColumn makes each
 * text, for the list through ColumnText and Columns, and for the saved file through
 * AppendSaveLine. The caller's LocalTimeFormatter is handed down through these calls.
 */
#include "win_log.h"

#include <cstring>

#include "log_chunks.h"

// The one instantiation of the engine for this reading; the header's extern template keeps other
// sources from making their own.
template class kiv::logengine::LogEngine<kiv::winlog::WindowsReading>;

namespace kiv::winlog {
namespace {

constexpr size_t npos = std::string_view::npos;

// The range covers tab, line feed, vertical tab, form feed and carriage return. Unlike isspace it
// depends on no locale and takes bytes above 127, negative or not, as no space.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  return text.substr(i);
}

std::string_view Trim(std::string_view text) {
  text = TrimLeft(text);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view CutName(std::string_view name) { return name.substr(0, kNameChars); }

}  // namespace

std::string UsageReport::StatusLine() const { return StatusText().empty() ? std::string(kEmptyStatus) : StatusText(); }

char *UsageReport::WriteColumn(char *out, const UsageRecord &record, Column column, LocalTimeFormatter &clock) const {
  static_assert(LocalTimeFormatter::kTextSize + sizeof " [Time-out]" - 1 <= kColumnRoom, "a time-out fits its room");
  const auto putName = [out](std::string_view name) {
    const std::string_view cut = CutName(name);
    std::memcpy(out, cut.data(), cut.size());
    return out + cut.size();
  };
  // A recorded stop wins over the expiry. With start 1000, stop 0 and expire 4600, end is 4600:
  // the stop column shows that time with the time-out mark, and the duration covers 3600 seconds.
  const int32_t end = record.stop > 0 ? record.stop : record.expire;
  switch (column) {
    case Column::kUser:
      return putName(Name(record.user));
    case Column::kMachine:
      return putName(Name(record.machine));
    case Column::kSoftware:
      return putName(Name(record.software));
    case Column::kStart:
      return record.start > 0 ? clock.Write(out, record.start) : out;
    case Column::kStop: {
      if (end <= 0) return out;
      char *written = clock.Write(out, end);
      if (record.stop > 0) return written;
      constexpr std::string_view kTimeOut = " [Time-out]";
      std::memcpy(written, kTimeOut.data(), kTimeOut.size());
      return written + kTimeOut.size();
    }
    case Column::kDuration:
      return end > record.start ? WriteDuration(out, Span32(end, record.start)) : out;
  }
  return out;
}

std::string UsageReport::ColumnText(const UsageRecord &record, Column column, LocalTimeFormatter &clock) const {
  char text[kColumnRoom];
  // WriteColumn adds no terminator, so the length comes from the end it returns.
  return std::string(text, static_cast<size_t>(WriteColumn(text, record, column, clock) - text));
}

ColumnTexts UsageReport::Columns(const UsageRecord &record, LocalTimeFormatter &clock) const {
  ColumnTexts texts;
  texts.user = ColumnText(record, Column::kUser, clock);
  texts.machine = ColumnText(record, Column::kMachine, clock);
  texts.software = ColumnText(record, Column::kSoftware, clock);
  texts.start = ColumnText(record, Column::kStart, clock);
  texts.stop = ColumnText(record, Column::kStop, clock);
  texts.duration = ColumnText(record, Column::kDuration, clock);
  return texts;
}

ColumnTexts UsageReport::Columns(const UsageRecord &record) const {
  LocalTimeFormatter clock;
  return Columns(record, clock);
}

// Gives the same line as AppendSaveLine, but from texts already made; the order and the tabs of
// the two must stay alike.
std::string SaveLine(const ColumnTexts &texts) {
  std::string line;
  for (const std::string *field : {&texts.user, &texts.machine, &texts.software, &texts.start, &texts.stop}) {
    line.append(*field);
    line.push_back('\t');
  }
  line.append(texts.duration);
  return line;
}

void UsageReport::AppendSaveLine(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock) const {
  // Six columns of 99 bytes and a separator each make 600 bytes, so the writes below need no
  // bounds check. A change to WriteColumn must keep within kColumnRoom.
  char line[kColumnCount * (kColumnRoom + 1)];
  char *end = line;
  for (int column = 0; column < kColumnCount; ++column) {
    // The tab precedes every column but the first, so an empty column still keeps its place.
    if (column > 0) *end++ = '\t';
    end = WriteColumn(end, record, static_cast<Column>(column), clock);
  }
  out.append(line, static_cast<size_t>(end - line));
}

bool UsageReport::WriteSaveFile(std::FILE *out) const {
  LocalTimeFormatter clock;
  return WriteInChunks(out, Records(), [&](std::string &buffer, const UsageRecord &record) {
    AppendSaveLine(buffer, record, clock);
    buffer.append("\r\n");
  });
}

void WindowsReading::ParseLine(std::string_view piece, uint8_t markers, logengine::ParsedLine &parsed) {
  using Field = logengine::ParsedLine::Field;
  const std::string_view line = TrimLeft(piece);
  // The parts point into the caller's piece and are measured on the trimmed line; no text is
  // copied.
  parsed.text = line.data();
  auto part = [&parsed](std::string_view text) { return parsed.PartOf(text); };
  if (markers & kMarkStart) {
    // Cut by length, not by search: this counts on the marker opening the trimmed line.
    parsed.first = part(line.substr(kStartMarker.size()));
  } else if (markers & kMarkShutdown) {
    parsed.first = part(line.substr(kShutdownMarker.size()));
  } else if (markers & (kMarkAuthorized | kMarkRequest)) {
    // Nothing to cut.
  } else if (markers & kMarkExpired) {
    // "... user U @ M has expired! [id--time]"; a line without "user "
    // takes the user from index 4.
    const size_t user_at = FindText(line, "user ");
    // In "The user ann @ pc1 has expired! ...", "user " is at 4, so the name runs from 9 up to the
    // " @ " at 12 and the machine from 15 up to 18.
    const size_t user = user_at == npos ? 4 : user_at + 5;
    const size_t at = FindText(line, " @ ");
    if (at == npos || at <= user) return;
    const size_t machine = at + 3;
    const size_t has_expired = FindText(line, " has expired");
    if (has_expired == npos || has_expired <= machine) return;
    const size_t bracket = FindText(line, kExpiredMarker) + kExpiredMarker.size();
    const size_t close = line.rfind(']');
    if (close == npos || close <= bracket) return;
    const std::string_view text = line.substr(bracket, close - bracket);
    const size_t dashes = FindText(text, "--");
    if (dashes == npos || dashes == 0) return;
    // Set only after the last early return, so a line that fails a test above reports no expiry at
    // all rather than half of one.
    parsed.fields |= Field::kExpiry;
    parsed.id = LogNumber(text.substr(0, dashes));
    const size_t dash = text.rfind('-');
    // The time follows the last dash: "7--900" gives id 7 and time 900, while "7--" gives time 0.
    parsed.time = dash + 1 < text.size() ? LogNumber(text.substr(dash + 1)) : 0;
    const std::string_view user_name = Trim(line.substr(user, at - user));
    const std::string_view machine_name = Trim(line.substr(machine, has_expired - machine));
    parsed.first = part(user_name);
    parsed.second = part(machine_name);
  } else {
    if (markers & kMarkClient) {
      // Fields are cut in order; the first that cannot be cut ends the line.
      const size_t on = FindText(line, " on ");
      // The name starts at index 7, so " on " must be at 8 or later to leave at least one
      // character. A user cut here stays valid even if the machine or the bracket turns out to be
      // missing.
      if (on != npos && on >= 8) {
        parsed.first = part(line.substr(7, on - 7));
        parsed.fields |= Field::kUser;
        const size_t machine = on + 4;
        const size_t requesting = FindText(line, " requesting");
        if (requesting != npos && requesting > machine) {
          parsed.second = part(line.substr(machine, requesting - machine));
          parsed.fields |= Field::kMachine;
          const size_t open = FindText(line, "requesting [");
          const size_t close = line.rfind(']');
          // 12 is the length of "requesting [", and the brackets must hold at least one character.
          if (open != npos && close != npos && close > open + 12) {
            const std::string_view text = line.substr(open + 12, close - open - 12);
            // Id and time are tested apart, each with its own flag: "7--900" gives both, "7--"
            // only the id, "7-900" only the time.
            const size_t dashes = FindText(text, "--");
            if (dashes != npos && dashes > 0) {
              parsed.fields |= Field::kId;
              parsed.id = LogNumber(text.substr(0, dashes));
            }
            const size_t dash = text.rfind('-');
            if (dash != npos && dash + 1 < text.size()) {
              parsed.fields |= Field::kTime;
              parsed.time = LogNumber(text.substr(dash + 1));
            }
          }
        }
      }
    } else if (markers & kMarkApp) {
      const size_t close = FindChar(line, '>');
      // The name starts at index 6, so a ">" before 7 would leave it empty.
      if (close != npos && close >= 7) {
        parsed.software = part(line.substr(6, close - 6));
        parsed.fields |= Field::kSoftware;
        constexpr std::string_view kStartup = "startup @ ";
        const size_t startup = FindText(line, kStartup);
        if (startup != npos) {
          // Set even when no clock can be read after it; a negative clock only leaves kClock out,
          // so the two cases can be told apart.
          parsed.fields |= Field::kStartup;
          parsed.clock = logengine::ClockOfDay(line.substr(startup + kStartup.size()));
          if (parsed.clock >= 0) parsed.fields |= Field::kClock;
        }
      }
    }
  }
}

void WindowsReading::ApplyStatus(std::string &status, bool start, std::string_view text) {
  // A start drops what was there, while a shutdown adds to it: start A, then stop B give "Server
  // started at A and stopped at B". Further shutdowns without a start keep adding.
  if (start) {
    status.assign("Server started at ");
  } else {
    status.append(" and stopped at ");
  }
  status.append(text);
  // Cut after each change, so the text never outgrows 255 bytes, however many shutdowns follow.
  if (status.size() > kStatusChars) status.resize(kStatusChars);
}

UsageReport ReadLogText(std::string_view bytes) { return logengine::ReadText<WindowsReading>(bytes); }

bool ReadLogFile(const std::string &path, UsageReport &report, std::string &error) {
  return logengine::ReadFile<WindowsReading>(path, report, error);
}

}  // namespace kiv::winlog
