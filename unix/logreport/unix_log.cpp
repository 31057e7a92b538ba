#include "unix_log.h"

#include <cstring>

#include "log_chunks.h"

template class kiv::logengine::LogEngine<kiv::unixlog::UnixReading>;

namespace kiv::unixlog {
namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kOn = " on ";
constexpr std::string_view kRequesting = " requesting [";
constexpr std::string_view kStartup = "startup @ ";

int32_t Number(std::string_view text) { return LogNumber(text.substr(0, kNumberBytes)); }

// Splits bracket text at its first "--" into id and time.
bool SplitBracket(std::string_view bracket, int32_t &id, int32_t &time) {
  const size_t dashes = FindText(bracket, "--");
  if (dashes == npos) return false;
  id = Number(bracket.substr(0, dashes));
  time = Number(bracket.substr(dashes + 2));
  return true;
}

// The text of a start or shutdown line from `skip` bytes after the end of
// its marker; a line too short for the skip gives none.
std::string_view StatusRest(std::string_view line, std::string_view marker, size_t skip) {
  const size_t from = FindText(line, marker) + marker.size() + skip;
  return from <= line.size() ? line.substr(from) : std::string_view();
}

}  // namespace

void UnixReading::ParseLine(std::string_view line, uint8_t markers, logengine::ParsedLine &parsed) {
  using Field = logengine::ParsedLine::Field;
  parsed.text = line.data();
  if (markers & kMarkStart) {
    parsed.first = parsed.PartOf(StatusRest(line, kStartMarker, 5));
  } else if (markers & kMarkShutdown) {
    parsed.first = parsed.PartOf(StatusRest(line, kShutdownMarker, 4));
  } else if (markers & (kMarkAuthorized | kMarkRequest)) {
    // Nothing to cut.
  } else if (markers & kMarkExpired) {
    // The bracket runs to the first "]" of the line, which must not stand
    // before the marker.
    const size_t marker = FindText(line, kExpiredMarker);
    const size_t close = FindChar(line, ']');
    if (close == npos || close < marker) return;
    const size_t open_end = marker + kExpiredMarker.size();
    if (SplitBracket(line.substr(open_end, close - open_end), parsed.id, parsed.time)) parsed.fields |= Field::kExpiry;
  } else {
    if (markers & kMarkClient) {
      // Fields are cut in order; the first that cannot be cut ends the line.
      // Every search starts at the first "client ", so a " on " may overlap
      // its end and a "]" may stand inside the user: such a field is empty
      // or reversed, and so not cut.
      const size_t client = FindText(line, kClientMarker);
      const size_t user = client + kClientMarker.size();
      const size_t on = FindText(line, kOn, client);
      if (on == npos || on <= user) return;
      parsed.first = parsed.PartOf(line.substr(user, on - user).substr(0, kNameBytes));
      parsed.fields |= Field::kUser;
      const size_t machine = on + kOn.size();
      const size_t requesting = FindText(line, kRequesting, client);
      if (requesting == npos || requesting <= machine) return;
      parsed.second = parsed.PartOf(line.substr(machine, requesting - machine).substr(0, kNameBytes));
      parsed.fields |= Field::kMachine;
      const size_t bracket = requesting + kRequesting.size();
      const size_t close = FindChar(line, ']', client);
      if (close != npos && close > bracket &&
          SplitBracket(line.substr(bracket, close - bracket), parsed.id, parsed.time)) {
        parsed.fields |= Field::kId | Field::kTime;
      }
    } else if (markers & kMarkApp) {
      // The first ">" of the line, also one before "<app: ".
      const size_t software = FindText(line, kAppMarker) + kAppMarker.size();
      const size_t close = FindChar(line, '>');
      if (close == npos || close <= software) return;
      parsed.software = parsed.PartOf(line.substr(software, close - software).substr(0, kSoftwareBytes));
      parsed.fields |= Field::kSoftware;
      const size_t startup = FindText(line, kStartup);
      if (startup != npos) {
        parsed.fields |= Field::kStartup;
        parsed.clock = logengine::ClockOfDay(line.substr(startup + kStartup.size()));
        if (parsed.clock >= 0) parsed.fields |= Field::kClock;
      }
    }
  }
}

void UnixReading::ApplyStatus(std::string &status, bool start, std::string_view text) {
  status.append(start ? " started at " : " shutdown at ").append(text);
  if (status.size() > kStatusBytes) status.resize(kStatusBytes);
}

void UsageReport::AppendRow(std::string &out, const UsageRecord &record, LocalTimeFormatter &clock) const {
  // Names fill at most 63 + 63 + 255 bytes; times and duration are short.
  char row[kNameBytes * 2 + kSoftwareBytes + 128];
  char *end = row;
  auto put = [&end](std::string_view text) {
    std::memcpy(end, text.data(), text.size());
    end += text.size();
  };
  put(Name(record.user));
  put("   ");
  put(Name(record.machine));
  put("   ");
  put(Name(record.software));
  put("   ");
  if (record.start > 0) {
    end = clock.Write(end, record.start);
  } else {
    put("unknown");
  }
  if (record.stop > 0 || record.expire > 0) {
    put("   ");
    end = clock.Write(end, record.stop > 0 ? record.stop : record.expire);
    if (record.stop <= 0) put("[Time-out]");
  }
  if (record.stop >= record.start || record.expire >= record.start) {
    put("   ");
    end = WriteDuration(end, Span32(record.stop > 0 ? record.stop : record.expire, record.start));
  }
  const size_t size = static_cast<size_t>(end - row);
  out.append(row, size < kRowBytes ? size : kRowBytes);
}

std::string UsageReport::RowText(const UsageRecord &record) const {
  LocalTimeFormatter clock;
  std::string row;
  AppendRow(row, record, clock);
  return row;
}

void UsageReport::ForEachRow(const std::function<void(std::string_view)> &sink) const {
  LocalTimeFormatter clock;
  std::string row;
  for (const UsageRecord &record : Records()) {
    row.clear();
    AppendRow(row, record, clock);
    sink(row);
  }
}

bool UsageReport::WriteRows(std::FILE *out) const {
  LocalTimeFormatter clock;
  return WriteInChunks(out, Records(), [&](std::string &buffer, const UsageRecord &record) {
    AppendRow(buffer, record, clock);
    buffer.push_back('\n');
  });
}

UsageReport ReadLogText(std::string_view bytes) { return logengine::ReadText<UnixReading>(bytes); }

bool ReadLogFile(const std::string &path, UsageReport &report, std::string &error) {
  return logengine::ReadFile<UnixReading>(path, report, error);
}

}  // namespace kiv::unixlog
