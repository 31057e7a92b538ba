/*
 * Turns the figures of a summary into plain text, CSV, JSON or Prometheus metrics, with the number
 * formats, escaping rules and tables these outputs share. SummaryWriter::For picks the writer;
 * Begin puts out the whole range, each period follows in the order it is to appear, and End closes
 * the output. The writers collect text in `out_`, which WriterBase passes to the flush function in
 * large pieces. Long lists are formatted in parts on several threads and joined in order, so the
 * division does not show in the result. Text is escaped by the rules of the format it goes into.
 */
#include "summary_output.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <cwchar>

#include "parallel_report.h"
#include "summary_format.h"
#include "summary_moments.h"

namespace kiv::summary {
namespace format {

std::string Number(uint64_t value) { return std::to_string(value); }

// Made without a floating-point format: a summary shows one for every row.
std::string Hours(int64_t seconds) {
  // The magnitude is negated as an unsigned number because negating the lowest int64_t would
  // overflow. Adding 1800, half of 3600, rounds to the nearest hundredth: 5400 seconds give 541800
  // / 3600 = 150, shown as "1.50"; 18 seconds give 1, "0.01"; 17 give 0, "0.00".
  const bool negative = seconds < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
  const uint64_t hundredths = (magnitude * 100 + 1800) / 3600;
  char text[40], *at = text;
  // The sign depends on the rounded value, so -17 seconds show as "0.00" and not as "-0.00".
  if (negative && hundredths > 0) *at++ = '-';
  // The limit given to to_chars keeps three bytes free for the point and the two digits written
  // after it.
  at = std::to_chars(at, text + sizeof text - 3, hundredths / 100).ptr;
  *at++ = '.';
  *at++ = static_cast<char>('0' + hundredths % 100 / 10);
  *at++ = static_cast<char>('0' + hundredths % 10);
  return std::string(text, at);
}

// Divides by `whole` without a check, so callers test for zero first or throw the text away. The
// result may pass 100: a peak of 6 with 5 licensed gives "120.0".
std::string Percent(double part, double whole) { return Decimal(100.0 * part / whole, 1); }

std::string Decimal(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The begin and end of a summary mean something only when has_range is set, so they are not read
// before that test.
std::string RangeText(const Summary &summary) {
  if (!summary.has_range) return "no times in the log";
  return LocalText(summary.begin) + " to " + LocalText(summary.end) + " (local time)";
}

// The share is left out for an empty span, which would divide by zero. 43200 seconds up in a span
// of 86400 give "12.00 hours (50.0 %)".
std::string UpText(int64_t seconds_up, int64_t begin, int64_t end) {
  std::string text = Hours(seconds_up) + " hours";
  if (end > begin) text += " (" + Percent(static_cast<double>(seconds_up), static_cast<double>(end - begin)) + " %)";
  return text;
}

// The cast matters where char is signed: a byte from 0x80 up would be negative there and pass for
// a control byte, and the bytes of UTF-8 characters would be escaped one by one.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }

// Control bytes become visible text, so that a name cannot move the cursor or start an escape
// sequence: the byte 0x1B comes out as the four characters \x1b. Other bytes, those of UTF-8
// included, pass unchanged.
std::string TerminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsControl(c)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

// Calls `write(first, last, text)` for ranges that together cover [0, count) once. With more than
// one part the calls run at the same time on different threads, so `write` may change nothing but
// the string it is given, and its text for an item must depend on the item's index, not on where
// its part begins.
void AppendInParts(size_t count, size_t per_part, std::string &out,
                   const std::function<void(size_t, size_t, std::string &)> &write) {
  // Each part gets at least `per_part` items, and threads are used only from twice that number on.
  // With 16384 per part and enough workers, 40000 items make 40000 / 16384 = 2 parts, [0, 20000)
  // and [20000, 40000). The outer max keeps one part should the worker count be zero.
  const size_t parts =
      count < 2 * per_part ? 1 : std::max<size_t>(1, std::min(Parallelism::ForThisMachine().workers, count / per_part));
  // This branch also takes a count of zero: `write` is then called once with the empty range [0,
  // 0) and has to cope with it.
  if (parts == 1) {
    write(0, count, out);
    return;
  }
  std::vector<std::string> texts(parts);
  // Each thread fills a string of its own, so no lock is needed. An exception from a part is
  // thrown on from here, before anything has been appended to `out`.
  detail::RunOnThreads(parts,
                       [&](size_t part) { write(count * part / parts, count * (part + 1) / parts, texts[part]); });
  for (const std::string &text : texts) out += text;
}

// Most texts are printable ASCII without special characters and are appended as they are, without
// a temporary string. Anything else, bytes from 0x7F up included, goes through HtmlText, which
// also checks the UTF-8; both ways give the same result for plain text.
void AppendHtmlText(std::string_view text, std::string &out) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x7f && c != '&' && c != '<' && c != '>' && c != '"' && c != '\'';
  });
  if (plain) {
    out.append(text);
  } else {
    out += HtmlText(text);
  }
}

// Escapes both kinds of quote, so the result fits in attribute values as well as in element text.
// The UTF-8 is repaired first, and the loop can then go byte by byte, since no byte of a
// multi-byte character equals an ASCII one.
std::string HtmlText(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string out;
  for (char c : valid) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // Tabs and line ends count as control bytes here too, so a line feed becomes the reference
        // &#x0a;.
        if (IsControl(c)) {
          char reference[8];
          std::snprintf(reference, sizeof reference, "&#x%02x;", static_cast<unsigned char>(c));
          out += reference;
        } else {
          out += c;
        }
    }
  }
  return out;
}

// Appends the same text as JsonString, but without a temporary string when nothing needs escaping.
// Bytes from 0x80 up take the slow way even in valid UTF-8, because only ValidUtf8 can tell.
void AppendJsonString(std::string_view text, std::string &out) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && c != '"' && c != '\\';
  });
  if (!plain) {
    out += JsonString(text);
    return;
  }
  out += '"';
  out.append(text);
  out += '"';
}

std::string JsonString(std::string_view text) {
  const std::string valid = ValidUtf8(text);
  std::string out = "\"";
  for (char c : valid) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + '"';
}

// A licensed count of zero means that none is known. This test also guards the divisions by
// `licensed` in the tables and in CSV.
bool HasLicense(const SoftwareFigures &figures) { return figures.licensed > 0; }

// Any number past the end of the list stands for "no group", so callers need no special case for
// users whom no rule puts in a group.
std::string GroupName(const std::vector<std::string> &groups, uint32_t group) {
  return group < groups.size() ? groups[group] : GroupRules::kNoGroup;
}

namespace {

// The names as one cell of `table`.
void AddNames(const std::vector<uint32_t> &numbers, const NamePool &names, TableData &table) {
  // Builds the cell directly in the table's shared text and then records where it ends; the next
  // cell starts there. The end is recorded for an empty list too, as a missing entry would shift
  // every later cell by one column.
  for (size_t k = 0; k < numbers.size(); ++k) {
    if (k > 0) table.cells += ", ";
    table.cells.append(names.Name(numbers[k]));
  }
  table.ends.push_back(table.cells.size());
}

// A time of zero or less means that there was no such moment, for example no peak or no last use.
std::string MomentText(int64_t time) { return time > 0 ? LocalText(time) : "-"; }

}  // namespace

// One row for each software. Cells are added one after another with no column number, so the order
// and number of the Add calls must match the header: 10 columns, or 12 with `license`.
TableData SoftwareTable(const Figures &figures, const NamePool &names, bool license) {
  TableData table;
  table.header = {"Software", "Uses", "Users", "Machines", "Hours", "Peak", "Peak at"};
  if (license) table.header.insert(table.header.end(), {"Licensed", "Peak %"});
  table.header.insert(table.header.end(), {"Denied", "Timed out", "Open"});
  table.numbers.assign(table.header.size(), true);
  // Columns 0 and 6, the name and "Peak at", are text and stay on the left. The license columns
  // are inserted after them, so the two indexes hold with and without a license file.
  table.numbers[0] = table.numbers[6] = false;
  for (const SoftwareFigures &f : figures.software) {
    for (const std::string &cell : {std::string(names.Name(f.software)), Number(f.uses), Number(f.users),
                                    Number(f.machines), Hours(f.seconds), Number(f.peak), MomentText(f.peak_at)}) {
      table.Add(cell);
    }
    if (license) {
      // Software without a licensed count still fills both cells, with "-", to keep the row
      // complete.
      table.Add(HasLicense(f) ? std::to_string(f.licensed) : "-");
      table.Add(HasLicense(f) ? Percent(static_cast<double>(f.peak), f.licensed) : "-");
    }
    for (uint64_t value : {f.denied, f.timed_out, f.open}) table.Add(Number(value));
  }
  return table;
}

TableData UtilisationTable(const Figures &figures, int64_t seconds_up, const NamePool &names, bool license) {
  TableData table;
  table.header = {"Software", "Avg at once", "Median", "P95", "Max"};
  if (license)
    table.header.insert(table.header.end(), {"Licensed", "Hours at limit", "At limit %", "Denied while free"});
  table.numbers.assign(table.header.size(), true);
  table.numbers[0] = false;
  // Average, median and P95 are spread over the time the server ran, and the share at the limit is
  // divided by it. With no such time they show "-", while the maximum is shown regardless.
  const bool up = seconds_up > 0;
  for (const SoftwareFigures &f : figures.software) {
    table.Add(names.Name(f.software));
    table.Add(up ? Decimal(f.in_use_average, 2) : "-");
    table.Add(up ? Number(f.in_use_median) : "-");
    table.Add(up ? Number(f.in_use_p95) : "-");
    table.Add(Number(f.peak));
    if (license) {
      const bool known = HasLicense(f);
      table.Add(known ? std::to_string(f.licensed) : "-");
      table.Add(known ? Hours(f.seconds_at_limit) : "-");
      table.Add(known && up ? Percent(static_cast<double>(f.seconds_at_limit), static_cast<double>(seconds_up)) : "-");
      table.Add(known ? Number(f.denied_while_free) : "-");
    }
  }
  return table;
}

// Serves users and machines alike; `users` changes only the first heading, so the caller must pass
// the list that goes with it.
TableData HolderTable(const std::vector<HolderFigures> &holders, const NamePool &names, bool users) {
  TableData table;
  table.header = {users ? "User" : "Machine", "Uses", "Hours", "Denied", "Software"};
  table.numbers = {false, true, true, true, false};
  for (const HolderFigures &f : holders) {
    table.Add(names.Name(f.name));
    table.Add(Number(f.uses));
    table.Add(Hours(f.seconds));
    table.Add(Number(f.denied));
    AddNames(f.software, names, table);
  }
  return table;
}

// Unlike the other tables, this one stores no cells: it makes each when asked, since there can be
// a row for every pair of user and software. The function holds references to `rows` and `names`,
// so both must outlive the table.
TableData UserSoftwareTable(const std::vector<UserSoftwareFigures> &rows, const NamePool &names) {
  TableData table;
  table.header = {"User", "Software", "Uses", "Hours", "Denied", "Most at once", "Last use"};
  table.numbers = {false, false, true, true, true, true, false};
  table.made_rows = rows.size();
  // Names are returned as views of the pool, numbers as views of `scratch`, which the next call
  // with the same string overwrites. A thread that reads cells therefore needs a `scratch` of its
  // own.
  table.make = [&rows, &names](size_t row, size_t column, std::string &scratch) -> std::string_view {
    const UserSoftwareFigures &f = rows[row];
    switch (column) {
      case 0:
        return names.Name(f.user);
      case 1:
        return names.Name(f.software);
      case 2:
        return scratch = Number(f.uses);
      case 3:
        return scratch = Hours(f.seconds);
      case 4:
        return scratch = Number(f.denied);
      case 5:
        return scratch = Number(f.peak);
      default:
        return scratch = MomentText(f.last_use);
    }
  };
  return table;
}

TableData GroupTable(const Summary &summary, const std::vector<std::string> &groups, const NamePool &names) {
  TableData table;
  table.header = {"Group", "Uses", "Hours", "Denied", "Software"};
  table.numbers = {false, true, true, true, false};
  for (const GroupFigures &g : summary.groups) {
    table.Add(GroupName(groups, g.group));
    table.Add(Number(g.uses));
    table.Add(Hours(g.seconds));
    table.Add(Number(g.denied));
    // Only software that was really used is named; an entry with refused requests alone is left
    // out here, though its refusals count in the group's figure and it has a row in
    // GroupSoftwareTable.
    std::vector<uint32_t> used;
    for (const GroupSoftwareFigures &s : g.software) {
      if (s.uses > 0) used.push_back(s.software);
    }
    AddNames(used, names, table);
  }
  return table;
}

// Lays out the seconds of the whole range by name number, so that Share finds a total without a
// search. Gaps hold 0: if the first software has number 5, the vector grows to 6 entries and 0 to
// 4 stay zero.
SoftwareSeconds::SoftwareSeconds(const Summary &summary) {
  for (const SoftwareFigures &software : summary.all.software) {
    if (software.software >= of_name_.size()) of_name_.resize(software.software + 1, 0);
    of_name_[software.software] = software.seconds;
  }
}

// The group's part of all hours of that software: 1800 of 7200 seconds give "25.0". Software that
// is unknown or has no time in use gives "-", which the CSV and JSON writers compare with to leave
// the field empty or write null; the text must change in all these places together.
std::string SoftwareSeconds::Share(const GroupSoftwareFigures &figures) const {
  const int64_t all = figures.software < of_name_.size() ? of_name_[figures.software] : 0;
  return all > 0 ? Percent(static_cast<double>(figures.seconds), static_cast<double>(all)) : "-";
}

TableData GroupSoftwareTable(const Summary &summary, const std::vector<std::string> &groups, const NamePool &names) {
  TableData table;
  table.header = {"Group", "Software", "Uses", "Hours", "Share of hours %", "Denied"};
  table.numbers = {false, false, true, true, true, true};
  const SoftwareSeconds seconds(summary);
  for (const GroupFigures &g : summary.groups) {
    for (const GroupSoftwareFigures &s : g.software) {
      table.Add(GroupName(groups, g.group));
      table.Add(names.Name(s.software));
      table.Add(Number(s.uses));
      table.Add(Hours(s.seconds));
      table.Add(seconds.Share(s));
      table.Add(Number(s.denied));
    }
  }
  return table;
}

// The license column has three states: "-" means it is not known whether a license was free, which
// is not the same as "no".
TableData RefusalTable(const std::vector<Refusal> &refusals, const NamePool &names, bool license) {
  TableData table;
  table.header = {"Refused at", "User", "Machine", "Software"};
  if (license) table.header.push_back("License free");
  table.numbers.assign(table.header.size(), false);
  for (const Refusal &r : refusals) {
    table.Add(LocalText(r.time));
    table.Add(names.Name(r.user));
    table.Add(names.Name(r.machine));
    table.Add(names.Name(r.software));
    if (license) table.Add(r.free == Refusal::Free::kYes ? "yes" : r.free == Refusal::Free::kNo ? "no" : "-");
  }
  return table;
}

// Must come before any period, since the writers put their opening text and the whole range's
// figures here. Only a pointer to the summary is kept, so it must stay alive as long as the writer
// may use it.
void WriterBase::Begin(const Summary &summary, uint64_t periods) {
  summary_ = &summary;
  WriteBegin(summary, periods);
  Spill(false);
}

// Formats a period straight into `out_`. Its index is the number of periods written so far, so
// periods must arrive in their final order.
void WriterBase::Period(const PeriodFigures &period) {
  WritePeriod(period, periods_written_, out_);
  NotePeriod(period);
  ++periods_written_;
  Spill(false);
}

// Formats a period without touching the writer's own state, so the text can be made ahead of its
// turn. The caller gives the index the period will have, because JSON puts no comma before period
// 0.
void WriterBase::PeriodText(const PeriodFigures &period, uint64_t index, std::string &out) const {
  WritePeriod(period, index, out);
}

// Takes the text PeriodText made for this period and does the rest of what Period does. Periods
// must be handed over in the order of the indexes their texts were made with, or the separators in
// JSON end up in the wrong places.
void WriterBase::TakePeriod(const PeriodFigures &period, std::string_view text) {
  out_ += text;
  NotePeriod(period);
  ++periods_written_;
  Spill(false);
}

// Writes the closing text and whatever is still held back. True means that no flush failed at any
// time, so this is where a caller learns of an earlier failure.
bool WriterBase::End() {
  WriteEnd();
  Spill(true);
  return flushed_;
}

// Below kSpillBytes the text waits for more, unless `all` is set. After one failed flush no other
// is tried, but the text is still cleared, so a long run does not pile up output that has nowhere
// to go.
void WriterBase::Spill(bool all) {
  if (out_.empty() || (!all && out_.size() < kSpillBytes)) return;
  if (flushed_ && !flush_(out_)) flushed_ = false;
  out_.clear();
}

}  // namespace format

namespace {

using namespace format;

// The columns a terminal gives `text` (UTF-8, as wcwidth says; a byte that
// is no UTF-8, or a character it does not know, takes one).
size_t DisplayWidth(std::string_view text) {
  // In pure ASCII each byte counts as one column. That holds for the cells of WriteTable because
  // their control bytes have been replaced by visible text before they are measured.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text.size();
  }
  // Made once and kept for the life of the process, as building a locale for each cell would be
  // slow. If the system has no such locale, the width falls back to the number of bytes, which
  // only upsets the alignment.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return text.size();
  // uselocale changes the locale of the calling thread alone, so workers can measure at the same
  // time. The earlier locale must be put back before returning, or later calls on this thread
  // would see the changed one.
  const locale_t before = uselocale(utf8);
  size_t width = 0;
  std::mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    wchar_t c = 0;
    const size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    // Covers an invalid sequence, one cut off by the end of the text, and a NUL, for which mbrtowc
    // returns 0 and the loop would stand still. The state is reset because it is unspecified after
    // an error, and reading resumes at the next byte.
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) {
      state = std::mbstate_t{};
      ++width;
      ++at;
      continue;
    }
    // wcwidth gives 2 for wide characters such as Chinese ones, 0 for combining marks and -1 for
    // those it cannot print.
    const int columns = wcwidth(c);
    width += columns < 0 ? 1 : static_cast<size_t>(columns);
    at += length;
  }
  uselocale(before);
  return width;
}

// A table aligned for a terminal: text on the left, numbers on the right,
// each padded by the columns it takes, control bytes escaped. A long table
// is measured and written in parts on the workers.
void WriteTable(const TableData &table, std::string &out) {
  const size_t columns = table.header.size(), lines = table.Rows() + 1;
  constexpr size_t kLinesInPart = 8192;
  const size_t parts =
      lines < 2 * kLinesInPart ? 1 : std::min(Parallelism::ForThisMachine().workers, lines / kLinesInPart);
  // The parts join without gap or overlap: 20000 lines in 2 parts are [0, 10000) and [10000,
  // 20000).
  auto lines_of = [&](size_t part) { return std::pair{lines * part / parts, lines * (part + 1) / parts}; };
  // A cell as the terminal shows it; most need no escape, and are not copied.
  struct Cells {
    // Holds the buffers behind the views that Shown returns, so each thread has its own Cells, and
    // a view is good only until the next call of Shown.
    const TableData &table;
    std::string made, escaped;
    std::string_view Shown(size_t line, size_t column) {
      const std::string_view cell =
          line == 0 ? std::string_view(table.header[column]) : table.Cell(line - 1, column, made);
      if (std::none_of(cell.begin(), cell.end(), IsControl)) return cell;
      escaped = TerminalText(cell);
      return escaped;
    }
  };
  // One list of widths for each part, made before the threads start; each thread writes only to
  // its own list, and the maxima are merged after all have ended.
  std::vector<std::vector<size_t>> widths(parts, std::vector<size_t>(columns, 0));
  detail::RunOnThreads(parts, [&](size_t part) {
    Cells cells{table, {}, {}};
    const auto [first, last] = lines_of(part);
    for (size_t line = first; line < last; ++line) {
      for (size_t c = 0; c < columns; ++c) {
        widths[part][c] = std::max(widths[part][c], DisplayWidth(cells.Shown(line, c)));
      }
    }
  });
  std::vector<size_t> width(columns, 0);
  for (const auto &part : widths) {
    for (size_t c = 0; c < columns; ++c) width[c] = std::max(width[c], part[c]);
  }
  AppendInParts(lines, kLinesInPart, out, [&](size_t first, size_t last, std::string &text) {
    Cells cells{table, {}, {}};
    for (size_t line = first; line < last; ++line) {
      const size_t begin = text.size();
      for (size_t c = 0; c < columns; ++c) {
        if (c > 0) text += "  ";
        const std::string_view shown = cells.Shown(line, c);
        // Cannot go below zero as long as a cell gives the same text in both passes, since the
        // width is the maximum over these very cells. The table's data must therefore not change
        // while it is written.
        const size_t pad = width[c] - DisplayWidth(shown);
        if (table.numbers[c]) text.append(pad, ' ');
        text += shown;
        // A text cell in the last column gets no padding, and the spaces an empty last cell leaves
        // behind are removed after the loop, back to the line's beginning at most.
        if (!table.numbers[c] && c + 1 < columns) text.append(pad, ' ');
      }
      while (text.size() > begin && text.back() == ' ') text.pop_back();
      text += '\n';
    }
  });
}

// Writes the tables for software, users, machines and utilisation, parted by blank lines. Without
// any software there is nothing to show in any of them, so one sentence takes their place.
void TextFigures(const Figures &figures, int64_t seconds_up, const NamePool &names, bool license, std::string &out) {
  if (figures.software.empty()) {
    out += "No license use or refused request in this range.\n";
    return;
  }
  WriteTable(SoftwareTable(figures, names, license), out);
  for (bool users : {true, false}) {
    out += '\n';
    WriteTable(HolderTable(users ? figures.users : figures.machines, names, users), out);
  }
  out += '\n';
  WriteTable(UtilisationTable(figures, seconds_up, names, license), out);
}

// One CSV field, quoted when it holds a comma, a quote or a line end. A
// field that a spreadsheet would take for a formula (it begins with "=",
// "+", "-", "@", a tab or a carriage return) gets a "'" before it, as OWASP
// advises.
void AppendCsvField(std::string_view text, std::string &out) {
  // The "'" goes inside the quotes when both rules apply: =a,b becomes "'=a,b". Only the first
  // character decides, so a minus sign later in a name changes nothing.
  const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos;
  bool quoted = false;
  for (char c : text) quoted = quoted || c == ',' || c == '"' || c == '\r' || c == '\n';
  if (!quoted) {
    if (formula) out += '\'';
    out.append(text);
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (char c : text) {
    // A quote within a quoted field is doubled: say "hi" becomes "say ""hi""".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// The CSV table's columns, in order.
enum Column : size_t {
  kPeriod,
  kPeriodStart,
  kPeriodEnd,
  kKind,
  kName,
  kUses,
  kUsers,
  kMachines,
  kSecondsInUse,
  kPeak,
  kPeakAt,
  kLicensed,
  kPeakPercent,
  kDenied,
  kTimedOut,
  kOpen,
  kSoftware,
  kSecondsUp,
  kInUseAverage,
  kInUseMedian,
  kInUseP95,
  kSecondsAtLimit,
  kAtLimitPercent,
  kDeniedWhileFree,
  kLastUse,
  kHoursPercent,
  kMachine,
  kTime,
  kColumns,
};
constexpr const char *kColumnNames[kColumns] = {
    "period",
    "period_start",
    "period_end",
    "kind",
    "name",
    "uses",
    "users",
    "machines",
    "seconds_in_use",
    "peak",
    "peak_at",
    "licensed",
    "peak_percent",
    "denied",
    "timed_out",
    "open",
    "software",
    "seconds_up",
    "in_use_average",
    "in_use_median",
    "in_use_p95",
    "seconds_at_limit",
    "at_limit_percent",
    "denied_while_free",
    "last_use",
    "hours_percent",
    "machine",
    "time",
};

// One CSV row: fields set by column, written in order, empty where unset.
class CsvRow {
 public:
  // The period goes through Text because a label is free text to this class; the times and the
  // kind are written as they are.
  CsvRow(std::string &out, const std::string &period, const std::string &from, const std::string &to, const char *kind)
      : out_(out) {
    Text(kPeriod, period).Plain(kPeriodStart, from).Plain(kPeriodEnd, to).Plain(kKind, kind);
  }
  // The row is written when the object goes out of scope, always with all columns and a CRLF at
  // the end. Rows for one string must therefore not overlap in life, or they come out in the wrong
  // order, and the string must outlive them.
  ~CsvRow() {
    for (size_t c = 0; c < kColumns; ++c) {
      if (c > 0) out_ += ',';
      out_ += cells_[c];
    }
    out_ += "\r\n";
  }
  // Appends to the cell, while Plain and Number replace what it holds, so a text column may be set
  // only once in a row.
  CsvRow &Text(Column column, std::string_view text) {
    AppendCsvField(text, cells_[column]);
    return *this;
  }
  // Numbers and times need no quoting.
  CsvRow &Plain(Column column, std::string_view text) {
    cells_[column] = text;
    return *this;
  }
  // Avoids the formula rule of AppendCsvField, so a negative number keeps its plain minus sign.
  // The longest int64_t takes 20 characters, which fits in the buffer.
  CsvRow &Number(Column column, int64_t value) {
    char digits[24];
    cells_[column].assign(digits,
                          static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
    return *this;
  }
  CsvRow &Time(Column column, int64_t time) { return Plain(column, time > 0 ? IsoTime(time) : ""); }

 private:
  std::string &out_;
  std::string cells_[kColumns];
};

void CsvHeader(std::string &out) {
  for (size_t c = 0; c < kColumns; ++c) {
    if (c > 0) out += ',';
    out += kColumnNames[c];
  }
  out += "\r\n";
}

// Writes the rows for software, users and machines of one span, either the whole range under the
// period "all" or a single period. What does not apply stays an empty field, not 0, so that a
// reader can tell unknown from none.
void CsvFigures(const std::string &period, bool has_range, int64_t begin, int64_t end, int64_t seconds_up,
                const Figures &figures, const NamePool &names, std::string &out) {
  const std::string from = has_range ? IsoTime(begin) : "", to = has_range ? IsoTime(end) : "";
  for (const SoftwareFigures &f : figures.software) {
    CsvRow row(out, period, from, to, "software");
    row.Text(kName, names.Name(f.software)).Number(kUses, static_cast<int64_t>(f.uses));
    row.Number(kUsers, static_cast<int64_t>(f.users)).Number(kMachines, static_cast<int64_t>(f.machines));
    row.Number(kSecondsInUse, f.seconds).Number(kPeak, static_cast<int64_t>(f.peak)).Time(kPeakAt, f.peak_at);
    if (HasLicense(f)) {
      row.Number(kLicensed, f.licensed).Plain(kPeakPercent, Percent(static_cast<double>(f.peak), f.licensed));
      row.Number(kSecondsAtLimit, f.seconds_at_limit);
      row.Number(kDeniedWhileFree, static_cast<int64_t>(f.denied_while_free));
      // With no time up there is no share to work out, but the seconds at the limit are still
      // written, as they need no division.
      if (seconds_up > 0) {
        row.Plain(kAtLimitPercent, Percent(static_cast<double>(f.seconds_at_limit), static_cast<double>(seconds_up)));
      }
    }
    row.Number(kDenied, static_cast<int64_t>(f.denied)).Number(kTimedOut, static_cast<int64_t>(f.timed_out));
    row.Number(kOpen, static_cast<int64_t>(f.open)).Number(kSecondsUp, seconds_up);
    if (seconds_up > 0) {
      row.Plain(kInUseAverage, Decimal(f.in_use_average, 3));
      row.Number(kInUseMedian, static_cast<int64_t>(f.in_use_median));
      row.Number(kInUseP95, static_cast<int64_t>(f.in_use_p95));
    }
  }
  std::string software;
  for (bool user : {true, false}) {
    for (const HolderFigures &f : user ? figures.users : figures.machines) {
      CsvRow row(out, period, from, to, user ? "user" : "machine");
      row.Text(kName, names.Name(f.name)).Number(kUses, static_cast<int64_t>(f.uses));
      row.Number(kSecondsInUse, f.seconds).Number(kDenied, static_cast<int64_t>(f.denied));
      software.clear();
      for (uint32_t name : f.software) {
        // The names share one field and are parted by semicolons, as a comma would force quotes
        // around each such list.
        if (!software.empty()) software += ';';
        software.append(names.Name(name));
      }
      row.Text(kSoftware, software);
    }
  }
}

// The rows only the whole range has: users with each software, groups,
// refused requests.
void CsvRangeRows(const Summary &summary, const SummaryTitle &title, const NamePool &names, std::string &out) {
  const std::string from = summary.has_range ? IsoTime(summary.begin) : "",
                    to = summary.has_range ? IsoTime(summary.end) : "";
  // Each part makes its rows in the string it is given, not in `out`; the rows end within the
  // loop, so a part's text is complete when its call returns.
  AppendInParts(summary.user_software.size(), 16384, out, [&](size_t first, size_t last, std::string &text) {
    for (size_t k = first; k < last; ++k) {
      const UserSoftwareFigures &f = summary.user_software[k];
      CsvRow row(text, "all", from, to, "user_software");
      row.Text(kName, names.Name(f.user)).Text(kSoftware, names.Name(f.software));
      row.Number(kUses, static_cast<int64_t>(f.uses)).Number(kSecondsInUse, f.seconds);
      row.Number(kPeak, static_cast<int64_t>(f.peak)).Number(kDenied, static_cast<int64_t>(f.denied));
      row.Time(kLastUse, f.last_use);
    }
  });
  for (const GroupFigures &g : summary.groups) {
    const std::string group = GroupName(title.groups, g.group);
    // The list of names is built before the row, and only from software with uses, as in
    // GroupTable. The group_software rows below cover all entries, those with refused requests
    // alone included.
    std::string software;
    for (const GroupSoftwareFigures &s : g.software) {
      if (s.uses == 0) continue;
      if (!software.empty()) software += ';';
      software.append(names.Name(s.software));
    }
    CsvRow row(out, "all", from, to, "group");
    row.Text(kName, group).Number(kUses, static_cast<int64_t>(g.uses)).Number(kSecondsInUse, g.seconds);
    row.Number(kDenied, static_cast<int64_t>(g.denied)).Text(kSoftware, software);
  }
  const SoftwareSeconds seconds(summary);
  for (const GroupFigures &g : summary.groups) {
    for (const GroupSoftwareFigures &s : g.software) {
      CsvRow row(out, "all", from, to, "group_software");
      row.Text(kName, GroupName(title.groups, g.group)).Text(kSoftware, names.Name(s.software));
      row.Number(kUses, static_cast<int64_t>(s.uses)).Number(kSecondsInUse, s.seconds);
      row.Number(kDenied, static_cast<int64_t>(s.denied));
      const std::string share = seconds.Share(s);
      if (share != "-") row.Plain(kHoursPercent, share);
    }
  }
  for (const Refusal &r : summary.refusals) {
    CsvRow row(out, "all", from, to, "refusal");
    row.Text(kName, names.Name(r.user)).Text(kMachine, names.Name(r.machine)).Text(kSoftware, names.Name(r.software));
    row.Time(kTime, r.time);
    // The column denied_while_free is a count in software rows, but here 1 or 0 for a single
    // request, and empty when it is not known.
    if (r.free != Refusal::Free::kUnknown) row.Number(kDeniedWhileFree, r.free == Refusal::Free::kYes ? 1 : 0);
  }
}

std::string JsonTime(int64_t time) { return time > 0 ? JsonString(IsoTime(time)) : "null"; }

void JsonNames(const std::vector<uint32_t> &numbers, const NamePool &names, std::string &out) {
  out += '[';
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += ", ";
    AppendJsonString(names.Name(numbers[i]), out);
  }
  out += ']';
}

// A list of JSON objects, each made by `item(k, out)`.
template <typename Item>
void JsonList(const std::string &indent, const char *key, size_t count, Item item, std::string &out) {
  // The key is written without escaping, so it must be a plain literal. `item` writes only the
  // fields of the object, and since it may run on several threads at once, it may change nothing
  // but the string passed to it.
  out += indent + "\"" + key + "\": [";
  AppendInParts(count, 16384, out, [&](size_t first, size_t last, std::string &text) {
    for (size_t k = first; k < last; ++k) {
      // The comma comes before an item and depends on its index in the whole list, so the first
      // item of a later part also gets one and the parts join into a valid list.
      text += k > 0 ? ",\n" : "\n";
      text += indent;
      text += "  {";
      item(k, text);
      text += '}';
    }
  });
  // An empty list closes on the same line, as []; otherwise the bracket goes on a line of its own.
  out += count == 0 ? "]" : "\n" + indent + "]";
}

void JsonFigures(const Figures &figures, int64_t seconds_up, const NamePool &names, const std::string &indent,
                 std::string &out) {
  // Both arguments are worked out whatever `has` says. For software without a licensed count,
  // Percent divides by a floating-point zero, and the odd text that gives is dropped in favour of
  // null.
  const auto known = [](bool has, const std::string &value) { return has ? value : std::string("null"); };
  JsonList(
      indent, "software", figures.software.size(),
      [&](size_t k, std::string &o) {
        const SoftwareFigures &f = figures.software[k];
        const bool license = HasLicense(f), up = seconds_up > 0;
        o += "\"name\": " + JsonString(names.Name(f.software)) + ", \"uses\": " + Number(f.uses) +
             ", \"users\": " + Number(f.users) + ", \"machines\": " + Number(f.machines) +
             ", \"seconds_in_use\": " + std::to_string(f.seconds) + ", \"peak\": " + Number(f.peak) +
             ", \"peak_at\": " + JsonTime(f.peak_at) + ", \"licensed\": " + known(license, std::to_string(f.licensed)) +
             ", \"peak_percent\": " + known(license, Percent(static_cast<double>(f.peak), f.licensed)) +
             ", \"denied\": " + Number(f.denied) + ", \"timed_out\": " + Number(f.timed_out) +
             ", \"open\": " + Number(f.open) + ", \"in_use_average\": " + known(up, Decimal(f.in_use_average, 3)) +
             ", \"in_use_median\": " + known(up, Number(f.in_use_median)) +
             ", \"in_use_p95\": " + known(up, Number(f.in_use_p95)) +
             ", \"seconds_at_limit\": " + known(license, std::to_string(f.seconds_at_limit)) +
             ", \"at_limit_percent\": " +
             known(license && up, Percent(static_cast<double>(f.seconds_at_limit), static_cast<double>(seconds_up))) +
             ", \"denied_while_free\": " + known(license, Number(f.denied_while_free));
      },
      out);
  for (bool user : {true, false}) {
    const auto &holders = user ? figures.users : figures.machines;
    out += ",\n";
    JsonList(
        indent, user ? "users" : "machines", holders.size(),
        [&](size_t k, std::string &o) {
          const HolderFigures &f = holders[k];
          o += "\"name\": " + JsonString(names.Name(f.name)) + ", \"uses\": " + Number(f.uses) +
               ", \"seconds_in_use\": " + std::to_string(f.seconds) + ", \"denied\": " + Number(f.denied) +
               ", \"software\": ";
          JsonNames(f.software, names, o);
        },
        out);
  }
}

// Begins with a comma because it continues the object JsonFigures was writing, and ends without
// one, so that the caller can go on with the next key.
void JsonRange(const Summary &summary, const SummaryTitle &title, const NamePool &names, std::string &out) {
  out += ",\n";
  JsonList(
      "  ", "user_software", summary.user_software.size(),
      [&](size_t k, std::string &o) {
        const UserSoftwareFigures &f = summary.user_software[k];
        o += "\"user\": " + JsonString(names.Name(f.user)) + ", \"software\": " + JsonString(names.Name(f.software)) +
             ", \"uses\": " + Number(f.uses) + ", \"seconds_in_use\": " + std::to_string(f.seconds) +
             ", \"denied\": " + Number(f.denied) + ", \"peak\": " + Number(f.peak) +
             ", \"last_use\": " + JsonTime(f.last_use);
      },
      out);
  out += ",\n";
  // null says that no groups were asked for, which differs from an empty list. The refusals below
  // make the same distinction by the title's setting.
  if (!summary.has_groups) {
    out += "  \"groups\": null";
  } else {
    const SoftwareSeconds seconds(summary);
    JsonList(
        "  ", "groups", summary.groups.size(),
        [&](size_t k, std::string &o) {
          const GroupFigures &g = summary.groups[k];
          o += "\"name\": " + JsonString(GroupName(title.groups, g.group)) + ", \"uses\": " + Number(g.uses) +
               ", \"seconds_in_use\": " + std::to_string(g.seconds) + ", \"denied\": " + Number(g.denied) +
               ", \"software\": [";
          for (size_t s = 0; s < g.software.size(); ++s) {
            const GroupSoftwareFigures &f = g.software[s];
            const std::string share = seconds.Share(f);
            o += std::string(s > 0 ? ", " : "") + "{\"name\": " + JsonString(names.Name(f.software)) +
                 ", \"uses\": " + Number(f.uses) + ", \"seconds_in_use\": " + std::to_string(f.seconds) +
                 ", \"denied\": " + Number(f.denied) + ", \"hours_percent\": " + (share == "-" ? "null" : share) + "}";
          }
          o += "]";
        },
        out);
  }
  out += ",\n";
  if (!title.refusals) {
    out += "  \"refusals\": null";
  } else {
    JsonList(
        "  ", "refusals", summary.refusals.size(),
        [&](size_t k, std::string &o) {
          const Refusal &r = summary.refusals[k];
          o += "\"time\": " + JsonTime(r.time) + ", \"user\": " + JsonString(names.Name(r.user)) +
               ", \"machine\": " + JsonString(names.Name(r.machine)) +
               ", \"software\": " + JsonString(names.Name(r.software)) + ", \"license_free\": " +
               (r.free == Refusal::Free::kYes  ? "true"
                : r.free == Refusal::Free::kNo ? "false"
                                               : "null");
        },
        out);
  }
}

class TextWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;

 private:
  // Assigns to `out_` instead of appending, so anything put there earlier would be lost; this has
  // to be the first text the writer makes.
  void WriteBegin(const Summary &summary, uint64_t) override {
    out_ = "Usage summary of";
    for (const std::string &log : title_.logs) out_ += " " + TerminalText(log);
    out_ += "\nRange: " + RangeText(summary) + "\n";
    if (summary.has_range) out_ += "Server ran: " + UpText(summary.seconds_up, summary.begin, summary.end) + "\n";
    out_ += "\n";
    TextFigures(summary.all, summary.seconds_up, names_, title_.has_license, out_);
    if (!summary.user_software.empty()) {
      out_ += '\n';
      WriteTable(UserSoftwareTable(summary.user_software, names_), out_);
    }
    if (summary.has_groups) {
      out_ += '\n';
      WriteTable(GroupTable(summary, title_.groups, names_), out_);
      out_ += '\n';
      WriteTable(GroupSoftwareTable(summary, title_.groups, names_), out_);
    }
    if (title_.refusals) {
      out_ += '\n';
      if (summary.refusals.empty()) {
        out_ += "No refused request in this range.\n";
      } else {
        WriteTable(RefusalTable(summary.refusals, names_, title_.has_license), out_);
      }
    }
  }
  void WritePeriod(const PeriodFigures &period, uint64_t, std::string &out) const override {
    std::string word = PeriodWord(title_.by);
    // Makes the first letter a capital by ASCII arithmetic, 'w' to 'W', which needs a word that
    // starts with a letter from a to z.
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    out += "\n" + word + " " + period.label + ": " + LocalText(period.begin) + " to " + LocalText(period.end) + "\n";
    out += "Server ran: " + UpText(period.seconds_up, period.begin, period.end) + "\n\n";
    TextFigures(period.figures, period.seconds_up, names_, title_.has_license, out);
  }
};

class CsvWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;

 private:
  // The header appears once, before all rows. Rows of the range and of the periods share its
  // columns and are told apart by the first field, "all" or the period's label.
  void WriteBegin(const Summary &summary, uint64_t) override {
    CsvHeader(out_);
    CsvFigures("all", summary.has_range, summary.begin, summary.end, summary.seconds_up, summary.all, names_, out_);
    CsvRangeRows(summary, title_, names_, out_);
  }
  void WritePeriod(const PeriodFigures &period, uint64_t, std::string &out) const override {
    CsvFigures(period.label, true, period.begin, period.end, period.seconds_up, period.figures, names_, out);
  }
};

class JsonWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;

 private:
  // Leaves the list "periods" and the outer object open, so the output is valid JSON only after
  // WriteEnd has run.
  void WriteBegin(const Summary &summary, uint64_t) override {
    out_ = "{\n  \"logs\": [";
    for (size_t i = 0; i < title_.logs.size(); ++i) out_ += (i > 0 ? ", " : "") + JsonString(title_.logs[i]);
    out_ += "],\n  \"begin\": " + (summary.has_range ? JsonString(IsoTime(summary.begin)) : "null") +
            ",\n  \"end\": " + (summary.has_range ? JsonString(IsoTime(summary.end)) : "null") + ",\n";
    out_ +=
        std::string("  \"by\": ") + (title_.by == Period::kNone ? "null" : JsonString(PeriodWord(title_.by))) + ",\n";
    out_ += "  \"seconds_up\": " + std::to_string(summary.seconds_up) + ",\n";
    JsonFigures(summary.all, summary.seconds_up, names_, "  ", out_);
    JsonRange(summary, title_, names_, out_);
    out_ += ",\n  \"periods\": [";
  }
  void WritePeriod(const PeriodFigures &period, uint64_t index, std::string &out) const override {
    // Uses the index passed in and not periods_written_, because the text may be made by
    // PeriodText before the earlier periods have been taken.
    out += index > 0 ? ",\n" : "\n";
    out += "    {\n      \"period\": " + JsonString(period.label) +
           ",\n      \"begin\": " + JsonString(IsoTime(period.begin)) +
           ",\n      \"end\": " + JsonString(IsoTime(period.end)) +
           ",\n      \"seconds_up\": " + std::to_string(period.seconds_up) + ",\n";
    JsonFigures(period.figures, period.seconds_up, names_, "      ", out);
    out += "\n    }";
  }
  // Without periods the bracket closes right behind the one WriteBegin left open, which gives [].
  void WriteEnd() override { out_ += periods_written_ == 0 ? "]\n}\n" : "\n  ]\n}\n"; }
};

// A label value of the exposition format: backslash, quote and line feed
// escaped, bytes that are not UTF-8 as U+FFFD.
std::string PrometheusLabel(std::string_view text) {
  std::string out;
  for (char c : ValidUtf8(text)) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// The gauges and counters of the summary per software, as node_exporter's
// textfile collector reads them.
class PrometheusWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;

 private:
  void WriteBegin(const Summary &summary, uint64_t) override {
    const std::vector<SoftwareFigures> &software = summary.all.software;
    // Writes one metric with its HELP and TYPE lines followed by a sample for each software that
    // `has` accepts. The format wants all samples of a metric together, hence a pass over the
    // software for each metric and not one pass for all.
    auto family = [&](const char *name, const char *type, const char *help, auto value, auto has) {
      out_ += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
      for (const SoftwareFigures &f : software) {
        if (!has(f)) continue;
        out_ +=
            std::string(name) + "{software=\"" + PrometheusLabel(names_.Name(f.software)) + "\"} " + value(f) + "\n";
      }
    };
    const auto always = [](const SoftwareFigures &) { return true; };
    family(
        "kiv_licensed", "gauge", "Licensed count of the software, from the license file.",
        [](const SoftwareFigures &f) { return std::to_string(f.licensed); }, HasLicense);
    family(
        "kiv_in_use", "gauge", "Uses of the software open at the end of the log while the server runs.",
        [&](const SoftwareFigures &f) { return Number(summary.server_up_at_end ? f.in_use_at_end : 0); }, always);
    family(
        "kiv_uses_total", "counter", "License uses of the software (first check-outs of a request id).",
        [](const SoftwareFigures &f) { return Number(f.uses); }, always);
    family(
        "kiv_denials_total", "counter", "Refused requests for a license of the software.",
        [](const SoftwareFigures &f) { return Number(f.denied); }, always);
    family(
        "kiv_timeouts_total", "counter", "Uses of the software ended by a time-out.",
        [](const SoftwareFigures &f) { return Number(f.timed_out); }, always);
    family(
        "kiv_seconds_at_limit_total", "counter", "Seconds with the licensed count of the software in use.",
        [](const SoftwareFigures &f) { return std::to_string(f.seconds_at_limit); }, HasLicense);
    out_ +=
        "# HELP kiv_server_up Whether the server runs at the end of the log (1) or not (0).\n"
        "# TYPE kiv_server_up gauge\nkiv_server_up ";
    out_ += summary.server_up_at_end ? "1\n" : "0\n";
    out_ +=
        "# HELP kiv_log_last_event_timestamp_seconds Time of the last event in the log, in seconds since the "
        "epoch.\n# TYPE kiv_log_last_event_timestamp_seconds gauge\n";
    // Without an event the sample is left out, since 0 would be read as a real time in 1970.
    if (summary.last_event > 0)
      out_ += "kiv_log_last_event_timestamp_seconds " + std::to_string(summary.last_event) + "\n";
  }
  // The metrics describe the whole range only, so periods add no text.
  void WritePeriod(const PeriodFigures &, uint64_t, std::string &) const override {}
};

}  // namespace

// Returns the text with every byte that belongs to no valid character replaced by U+FFFD, three
// bytes in UTF-8, so the result can be up to three times as long. Valid text comes back unchanged,
// and the escaping functions rely on this to keep multi-byte characters whole.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length: 110 means 2 bytes, 1110 means 3, 11110 means
    // 4. A continuation byte in this place, or any other pattern, gives 0 and is invalid.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // The length is checked against the end of the text before the loop reads on, so a character
    // cut off at the end is never read past.
    bool valid = length > 0 && i + length <= text.size();
    uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each further byte adds six bits: C3 A9 gives 3 << 6 | 0x29 = 0xE9, the letter é.
      code = code << 6 | (next & 0x3F);
    }
    // No overlong forms, surrogates or code points past U+10FFFF.
    if (valid &&
        ((length == 2 && code < 0x80) || (length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
         (length == 4 && (code < 0x10000 || code > 0x10FFFF)))) {
      // C0 AF decodes to 0x2F, which fits in one byte, so it is refused as overlong; ED A0 80
      // decodes to the surrogate 0xD800, and F4 90 80 80 to 0x110000, just past the last code
      // point.
      valid = false;
    }
    if (valid) {
      out.append(text.data() + i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      // Moves on by a single byte, so a valid character right after a broken one is not swallowed:
      // C3 followed by "a" gives U+FFFD and then "a".
      ++i;
    }
  }
  return out;
}

SummaryWriter::~SummaryWriter() = default;

std::unique_ptr<SummaryWriter> SummaryWriter::For(Format format, const NamePool &names, const SummaryTitle &title,
                                                  Flush flush) {
  switch (format) {
    case Format::kCsv:
      return std::make_unique<CsvWriter>(names, title, std::move(flush));
    case Format::kJson:
      return std::make_unique<JsonWriter>(names, title, std::move(flush));
    case Format::kHtml:
      return HtmlWriter(names, title, std::move(flush));
    case Format::kPrometheus:
      return std::make_unique<PrometheusWriter>(names, title, std::move(flush));
    // Plain text leaves the switch and shares the return below it, which also serves any value
    // outside the enumeration, so a writer is always returned.
    case Format::kText:
      break;
  }
  return std::make_unique<TextWriter>(names, title, std::move(flush));
}

// Runs a writer through its whole order of calls and collects the output in one string. The flush
// function only appends to that string and reports success, so the result of End carries no news
// and is ignored.
std::string SummaryText(Format format, const Summary &summary, const std::vector<PeriodFigures> &periods,
                        const NamePool &names, const SummaryTitle &title) {
  std::string text;
  const auto writer = SummaryWriter::For(format, names, title, [&text](std::string_view part) {
    text.append(part);
    return true;
  });
  writer->Begin(summary, periods.size());
  for (const PeriodFigures &period : periods) writer->Period(period);
  writer->End();
  return text;
}

}  // namespace kiv::summary
