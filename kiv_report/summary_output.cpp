#include "summary_output.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <cwchar>

namespace kiv::summary {
namespace {

std::string Number(uint64_t value) { return std::to_string(value); }

// Hours with two decimals, rounded half up (0.015 hours, 54 seconds, shows
// as 0.02), made without a floating-point format: a summary shows one
// for every row.
std::string Hours(int64_t seconds) {
  const bool negative = seconds < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(seconds) : static_cast<uint64_t>(seconds);
  const uint64_t hundredths = (magnitude * 100 + 1800) / 3600;
  char text[40];
  std::snprintf(text, sizeof text, "%s%llu.%02llu", negative && hundredths > 0 ? "-" : "",
                static_cast<unsigned long long>(hundredths / 100), static_cast<unsigned long long>(hundredths % 100));
  return text;
}

// The peak as a percentage of the licensed count, one decimal.
std::string Percent(uint64_t peak, int licensed) {
  char text[40];
  std::snprintf(text, sizeof text, "%.1f", 100.0 * static_cast<double>(peak) / licensed);
  return text;
}

std::string JoinNames(const std::vector<uint32_t> &numbers, const NamePool &names, const char *separator) {
  std::string text;
  for (uint32_t number : numbers) {
    if (!text.empty()) text += separator;
    text.append(names.Name(number));
  }
  return text;
}

std::string RangeText(const Summary &summary) {
  if (!summary.has_range) return "no times in the log";
  return LocalText(summary.begin) + " to " + LocalText(summary.end) + " (local time)";
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }

// A control byte as \xNN, so that a name cannot drive the terminal.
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

// The columns a terminal gives `text` (UTF-8, as wcwidth says; a byte that
// is no UTF-8, or a character it does not know, takes one).
size_t DisplayWidth(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text.size();
  }
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return text.size();
  const locale_t before = uselocale(utf8);
  size_t width = 0;
  std::mbstate_t state{};
  for (size_t at = 0; at < text.size();) {
    wchar_t c = 0;
    const size_t length = std::mbrtowc(&c, text.data() + at, text.size() - at, &state);
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) {
      state = std::mbstate_t{};
      ++width;
      ++at;
      continue;
    }
    const int columns = wcwidth(c);
    width += columns < 0 ? 1 : static_cast<size_t>(columns);
    at += length;
  }
  uselocale(before);
  return width;
}

// Columns aligned for a terminal: text on the left, numbers on the right,
// each padded by the columns it takes, control bytes escaped.
class Table {
 public:
  Table(std::vector<std::string> header, std::vector<bool> right) : right_(std::move(right)) { Add(std::move(header)); }
  void Add(std::vector<std::string> row) {
    std::vector<size_t> widths;
    for (std::string &cell : row) {
      cell = TerminalText(cell);
      widths.push_back(DisplayWidth(cell));
    }
    rows_.push_back(std::move(row));
    widths_.push_back(std::move(widths));
  }
  void Write(std::string &out) const {
    std::vector<size_t> widths(rows_[0].size(), 0);
    for (const auto &row : widths_) {
      for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c]);
    }
    for (size_t r = 0; r < rows_.size(); ++r) {
      const std::vector<std::string> &row = rows_[r];
      std::string line;
      for (size_t c = 0; c < row.size(); ++c) {
        if (c > 0) line += "  ";
        const size_t pad = widths[c] - widths_[r][c];
        if (right_[c]) line.append(pad, ' ');
        line += row[c];
        if (!right_[c] && c + 1 < row.size()) line.append(pad, ' ');
      }
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line;
      out += '\n';
    }
  }

 private:
  std::vector<bool> right_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::vector<size_t>> widths_;  // of each cell
};

// The columns of the software table in the text and HTML forms, the
// licensed count and the peak's share only when a license file was given.
std::vector<std::string> SoftwareHeader(bool license) {
  std::vector<std::string> header{"Software", "Uses", "Users", "Machines", "Hours", "Peak", "Peak at"};
  if (license) header.insert(header.end(), {"Licensed", "Peak %"});
  header.insert(header.end(), {"Denied", "Timed out", "Open"});
  return header;
}

std::vector<std::string> SoftwareRow(const SoftwareFigures &f, const NamePool &names, bool license) {
  std::vector<std::string> row{std::string(names.Name(f.software)),
                               Number(f.uses),
                               Number(f.users),
                               Number(f.machines),
                               Hours(f.seconds),
                               Number(f.peak),
                               f.peak_at > 0 ? LocalText(f.peak_at) : "-"};
  if (license) {
    row.push_back(f.licensed > 0 ? std::to_string(f.licensed) : "-");
    row.push_back(f.licensed > 0 ? Percent(f.peak, f.licensed) : "-");
  }
  row.insert(row.end(), {Number(f.denied), Number(f.timed_out), Number(f.open)});
  return row;
}

void TextFigures(const Figures &figures, const NamePool &names, bool license, std::string &out) {
  if (figures.software.empty()) {
    out += "No license use or refused request in this range.\n";
    return;
  }
  std::vector<std::string> header = SoftwareHeader(license);
  std::vector<bool> right(header.size(), true);
  right.front() = false;
  right[6] = false;  // the peak's moment
  Table software(header, right);
  for (const SoftwareFigures &f : figures.software) {
    software.Add(SoftwareRow(f, names, license));
  }
  software.Write(out);
  for (bool user : {true, false}) {
    out += '\n';
    Table holders({user ? "User" : "Machine", "Uses", "Hours", "Denied", "Software"}, {false, true, true, true, false});
    for (const HolderFigures &f : user ? figures.users : figures.machines) {
      holders.Add({std::string(names.Name(f.name)), Number(f.uses), Hours(f.seconds), Number(f.denied),
                   JoinNames(f.software, names, ", ")});
    }
    holders.Write(out);
  }
}

// One CSV field, quoted when it holds a comma, a quote or a line end. A
// field that a spreadsheet would take for a formula (it begins with "=",
// "+", "-", "@", a tab or a carriage return) gets a "'" before it, as OWASP
// advises.
void AppendCsvField(std::string_view text, std::string &out) {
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
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// One CSV row, its fields appended in turn.
class CsvRow {
 public:
  explicit CsvRow(std::string &out) : out_(out) {}
  ~CsvRow() { out_ += "\r\n"; }
  CsvRow &Text(std::string_view text) {
    Separate();
    AppendCsvField(text, out_);
    return *this;
  }
  // Numbers and times need no quoting.
  CsvRow &Plain(std::string_view text) {
    Separate();
    out_.append(text);
    return *this;
  }
  CsvRow &Number(int64_t value) {
    Separate();
    char digits[24];
    out_.append(digits, static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr - digits));
    return *this;
  }
  CsvRow &Empty(int count = 1) {
    for (int i = 0; i < count; ++i) Separate();
    return *this;
  }

 private:
  void Separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string &out_;
  bool first_ = true;
};

void CsvHeader(std::string &out) {
  CsvRow row(out);
  for (const char *name :
       {"period", "period_start", "period_end", "kind", "name", "uses", "users", "machines", "seconds_in_use", "peak",
        "peak_at", "licensed", "peak_percent", "denied", "timed_out", "open", "software"}) {
    row.Plain(name);
  }
}

void CsvFigures(const std::string &period, bool has_range, int64_t begin, int64_t end, const Figures &figures,
                const NamePool &names, std::string &out) {
  const std::string from = has_range ? IsoTime(begin) : "", to = has_range ? IsoTime(end) : "";
  for (const SoftwareFigures &f : figures.software) {
    CsvRow row(out);
    row.Text(period).Plain(from).Plain(to).Plain("software").Text(names.Name(f.software));
    row.Number(static_cast<int64_t>(f.uses)).Number(static_cast<int64_t>(f.users));
    row.Number(static_cast<int64_t>(f.machines)).Number(f.seconds).Number(static_cast<int64_t>(f.peak));
    row.Plain(f.peak_at > 0 ? IsoTime(f.peak_at) : "");
    if (f.licensed > 0) {
      row.Number(f.licensed).Plain(Percent(f.peak, f.licensed));
    } else {
      row.Empty(2);
    }
    row.Number(static_cast<int64_t>(f.denied)).Number(static_cast<int64_t>(f.timed_out));
    row.Number(static_cast<int64_t>(f.open)).Empty();
  }
  std::string software;
  for (bool user : {true, false}) {
    for (const HolderFigures &f : user ? figures.users : figures.machines) {
      CsvRow row(out);
      row.Text(period).Plain(from).Plain(to).Plain(user ? "user" : "machine").Text(names.Name(f.name));
      row.Number(static_cast<int64_t>(f.uses)).Empty(2).Number(f.seconds).Empty(4);
      row.Number(static_cast<int64_t>(f.denied)).Empty(2);
      software.clear();
      for (uint32_t name : f.software) {
        if (!software.empty()) software += ';';
        software.append(names.Name(name));
      }
      row.Text(software);
    }
  }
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

std::string JsonTime(int64_t time) { return time > 0 ? JsonString(IsoTime(time)) : "null"; }

void JsonNames(const std::vector<uint32_t> &numbers, const NamePool &names, std::string &out) {
  out += '[';
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) out += ", ";
    out += JsonString(names.Name(numbers[i]));
  }
  out += ']';
}

void JsonFigures(const Figures &figures, const NamePool &names, const std::string &indent, std::string &out) {
  out += indent + "\"software\": [";
  for (size_t i = 0; i < figures.software.size(); ++i) {
    const SoftwareFigures &f = figures.software[i];
    out += i > 0 ? ",\n" : "\n";
    out += indent + "  {\"name\": " + JsonString(names.Name(f.software)) + ", \"uses\": " + Number(f.uses) +
           ", \"users\": " + Number(f.users) + ", \"machines\": " + Number(f.machines) +
           ", \"seconds_in_use\": " + std::to_string(f.seconds) + ", \"peak\": " + Number(f.peak) +
           ", \"peak_at\": " + JsonTime(f.peak_at) +
           ", \"licensed\": " + (f.licensed > 0 ? std::to_string(f.licensed) : "null") +
           ", \"peak_percent\": " + (f.licensed > 0 ? Percent(f.peak, f.licensed) : "null") +
           ", \"denied\": " + Number(f.denied) + ", \"timed_out\": " + Number(f.timed_out) +
           ", \"open\": " + Number(f.open) + "}";
  }
  out += figures.software.empty() ? "]" : "\n" + indent + "]";
  for (bool user : {true, false}) {
    const auto &holders = user ? figures.users : figures.machines;
    out += ",\n" + indent + (user ? "\"users\": [" : "\"machines\": [");
    for (size_t i = 0; i < holders.size(); ++i) {
      const HolderFigures &f = holders[i];
      out += i > 0 ? ",\n" : "\n";
      out += indent + "  {\"name\": " + JsonString(names.Name(f.name)) + ", \"uses\": " + Number(f.uses) +
             ", \"seconds_in_use\": " + std::to_string(f.seconds) + ", \"denied\": " + Number(f.denied) +
             ", \"software\": ";
      JsonNames(f.software, names, out);
      out += "}";
    }
    out += holders.empty() ? "]" : "\n" + indent + "]";
  }
}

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

void HtmlTable(const std::vector<std::string> &header, const std::vector<std::vector<std::string>> &rows,
               size_t text_columns, std::string &out) {
  out += "<table>\n<thead><tr>";
  for (const std::string &cell : header) out += "<th>" + HtmlText(cell) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  for (const auto &row : rows) {
    out += "<tr>";
    for (size_t c = 0; c < row.size(); ++c) {
      out += c < text_columns || c + 1 == row.size() ? "<td>" : "<td class=\"n\">";
      out += HtmlText(row[c]) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n";
}

// The tables of one range; `charts` goes between the software and the
// users.
void HtmlFigures(const Figures &figures, const NamePool &names, bool license, const char *level,
                 const std::string &charts, std::string &out) {
  if (figures.software.empty()) {
    out += "<p>No license use or refused request in this range.</p>\n";
    return;
  }
  std::vector<std::string> header = SoftwareHeader(license);
  std::vector<std::vector<std::string>> rows;
  for (const SoftwareFigures &f : figures.software) {
    rows.push_back(SoftwareRow(f, names, license));
  }
  out += std::string("<") + level + ">Software</" + level + ">\n";
  // The peak's moment is text among the numbers; the last column is text too.
  HtmlTable(header, rows, 1, out);
  out += charts;
  for (bool user : {true, false}) {
    rows.clear();
    for (const HolderFigures &f : user ? figures.users : figures.machines) {
      rows.push_back({std::string(names.Name(f.name)), Number(f.uses), Hours(f.seconds), Number(f.denied),
                      JoinNames(f.software, names, ", ")});
    }
    out += std::string("<") + level + ">" + (user ? "Users" : "Machines") + "</" + level + ">\n";
    HtmlTable({user ? "User" : "Machine", "Uses", "Hours", "Denied", "Software"}, rows, 1, out);
  }
}

// A step chart of concurrent uses over the range, the licensed count as a
// dashed line when known.
void HtmlChart(const Chart &chart, int licensed, const Summary &summary, const NamePool &names, std::string &out) {
  constexpr double kWidth = 600, kHeight = 170, kLeft = 48, kRight = 12, kTop = 12, kBottom = 28;
  const double plot_width = kWidth - kLeft - kRight, plot_height = kHeight - kTop - kBottom;
  uint64_t top = licensed > 0 ? static_cast<uint64_t>(licensed) : 1;
  for (uint64_t level : chart.slices) top = std::max(top, level);
  const std::string name = HtmlText(names.Name(chart.software));
  auto y_of = [&](uint64_t level) { return kTop + plot_height * (1.0 - static_cast<double>(level) / top); };
  char text[160];
  out += "<figure class=\"chart\">\n<figcaption>" + name + "</figcaption>\n";
  std::snprintf(text, sizeof text,
                "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                "role=\"img\">\n",
                kWidth, kHeight, kWidth, kHeight);
  out += text;
  out += "<title>Concurrent uses of " + name + "</title>\n";
  std::snprintf(text, sizeof text, "<path class=\"axis\" d=\"M%.1f %.1fV%.1fH%.1f\"/>\n", kLeft, kTop,
                kTop + plot_height, kLeft + plot_width);
  out += text;
  // Levels 0, the middle (when whole) and the top on the left; the range's
  // begin, middle and end below.
  for (uint64_t level : {uint64_t{0}, top / 2, top}) {
    if (level == top / 2 && (top % 2 != 0 || level == 0)) continue;
    std::snprintf(text, sizeof text, "<text class=\"y\" x=\"%.1f\" y=\"%.1f\">%" PRIu64 "</text>\n", kLeft - 6,
                  y_of(level) + 4, level);
    out += text;
  }
  if (summary.has_range) {
    const char *anchors[] = {"x", "x middle", "x end"};
    for (int k = 0; k < 3; ++k) {
      std::snprintf(text, sizeof text, "<text class=\"%s\" x=\"%.1f\" y=\"%.1f\">", anchors[k],
                    kLeft + plot_width * k / 2, kHeight - 8);
      out += text + HtmlText(LocalText(summary.begin + (summary.end - summary.begin) * k / 2)) + "</text>\n";
    }
  }
  if (licensed > 0) {
    std::snprintf(text, sizeof text,
                  "<path class=\"licensed\" d=\"M%.1f %.1fH%.1f\"><title>licensed: %d</title></path>\n", kLeft,
                  y_of(static_cast<uint64_t>(licensed)), kLeft + plot_width, licensed);
    out += text;
  }
  out += "<path class=\"series\" data-software=\"" + name + "\" d=\"";
  const size_t slices = std::max<size_t>(chart.slices.size(), 1);
  for (size_t i = 0; i < slices; ++i) {
    const uint64_t level = i < chart.slices.size() ? chart.slices[i] : 0;
    const double x0 = kLeft + plot_width * i / slices, x1 = kLeft + plot_width * (i + 1) / slices;
    if (i == 0) {
      std::snprintf(text, sizeof text, "M%.1f %.1fH%.1f", x0, y_of(level), x1);
    } else {
      std::snprintf(text, sizeof text, "V%.1fH%.1f", y_of(level), x1);
    }
    out += text;
  }
  out += "\"/>\n</svg>\n</figure>\n";
}

constexpr const char *kStyle =
    "body{font-family:sans-serif;font-size:14px;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em}"
    "th,td{border:1px solid #ccc;padding:.2em .6em;text-align:left;white-space:nowrap}"
    "th{background:#eef}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "div.charts{display:flex;flex-wrap:wrap;gap:0 1.5em}figure.chart{margin:0 0 1em}figcaption{font-weight:bold}"
    "svg text{font-size:11px;fill:#444}svg text.y{text-anchor:end}svg text.end{text-anchor:end}svg "
    "text.middle{text-anchor:middle}"
    "path.axis{fill:none;stroke:#888}path.series{fill:none;stroke:#1565c0;stroke-width:1.5}"
    "path.licensed{fill:none;stroke:#c62828;stroke-dasharray:6 4}";

}  // namespace

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool valid = length > 0 && i + length <= text.size();
    uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = code << 6 | (next & 0x3F);
    }
    // No overlong forms, surrogates or code points past U+10FFFF.
    if (valid &&
        ((length == 2 && code < 0x80) || (length == 3 && (code < 0x800 || (code >= 0xD800 && code < 0xE000))) ||
         (length == 4 && (code < 0x10000 || code > 0x10FFFF)))) {
      valid = false;
    }
    if (valid) {
      out.append(text.data() + i, length);
      i += length;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

namespace {

// Hands on what it has written whenever it passes kSpillBytes.
class WriterBase : public SummaryWriter {
 public:
  WriterBase(const NamePool &names, const SummaryTitle &title, Flush flush)
      : names_(names), title_(title), flush_(std::move(flush)) {}

  void Begin(const Summary &summary, uint64_t periods) final {
    summary_ = &summary;
    WriteBegin(summary, periods);
    Spill(false);
  }
  void Period(const PeriodFigures &period) final {
    WritePeriod(period);
    ++periods_written_;
    Spill(false);
  }
  bool End() final {
    WriteEnd();
    Spill(true);
    return flushed_;
  }

 protected:
  virtual void WriteBegin(const Summary &summary, uint64_t periods) = 0;
  virtual void WritePeriod(const PeriodFigures &period) = 0;
  virtual void WriteEnd() {}

  const NamePool &names_;
  const SummaryTitle title_;
  const Summary *summary_ = nullptr;
  uint64_t periods_written_ = 0;
  std::string out_;

 private:
  static constexpr size_t kSpillBytes = 1 << 16;
  void Spill(bool all) {
    if (out_.empty() || (!all && out_.size() < kSpillBytes)) return;
    if (flushed_ && !flush_(out_)) flushed_ = false;
    out_.clear();
  }
  Flush flush_;
  bool flushed_ = true;
};

class TextWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;

 private:
  void WriteBegin(const Summary &summary, uint64_t) override {
    out_ = "Usage summary of";
    for (const std::string &log : title_.logs) out_ += " " + TerminalText(log);
    out_ += "\nRange: " + RangeText(summary) + "\n\n";
    TextFigures(summary.all, names_, title_.has_license, out_);
  }
  void WritePeriod(const PeriodFigures &period) override {
    std::string word = PeriodWord(title_.by);
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    out_ += "\n" + word + " " + period.label + ": " + LocalText(period.begin) + " to " + LocalText(period.end) + "\n\n";
    TextFigures(period.figures, names_, false, out_);
  }
};

class CsvWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;

 private:
  void WriteBegin(const Summary &summary, uint64_t) override {
    CsvHeader(out_);
    CsvFigures("all", summary.has_range, summary.begin, summary.end, summary.all, names_, out_);
  }
  void WritePeriod(const PeriodFigures &period) override {
    CsvFigures(period.label, true, period.begin, period.end, period.figures, names_, out_);
  }
};

class JsonWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;

 private:
  void WriteBegin(const Summary &summary, uint64_t) override {
    out_ = "{\n  \"logs\": [";
    for (size_t i = 0; i < title_.logs.size(); ++i) out_ += (i > 0 ? ", " : "") + JsonString(title_.logs[i]);
    out_ += "],\n  \"begin\": " + (summary.has_range ? JsonString(IsoTime(summary.begin)) : "null") +
            ",\n  \"end\": " + (summary.has_range ? JsonString(IsoTime(summary.end)) : "null") + ",\n";
    out_ +=
        std::string("  \"by\": ") + (title_.by == Period::kNone ? "null" : JsonString(PeriodWord(title_.by))) + ",\n";
    JsonFigures(summary.all, names_, "  ", out_);
    out_ += ",\n  \"periods\": [";
  }
  void WritePeriod(const PeriodFigures &period) override {
    out_ += periods_written_ > 0 ? ",\n" : "\n";
    out_ += "    {\n      \"period\": " + JsonString(period.label) +
            ",\n      \"begin\": " + JsonString(IsoTime(period.begin)) +
            ",\n      \"end\": " + JsonString(IsoTime(period.end)) + ",\n";
    JsonFigures(period.figures, names_, "      ", out_);
    out_ += "\n    }";
  }
  void WriteEnd() override { out_ += periods_written_ == 0 ? "]\n}\n" : "\n  ]\n}\n"; }
};

class HtmlWriter : public WriterBase {
 public:
  using WriterBase::WriterBase;

 private:
  void WriteBegin(const Summary &summary, uint64_t periods) override {
    std::string logs;
    for (const std::string &log : title_.logs) logs += (logs.empty() ? "" : ", ") + HtmlText(log);
    out_ =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Usage summary</title>\n<style>";
    out_ += kStyle;
    out_ += "</style>\n</head>\n<body>\n<h1>Usage summary</h1>\n";
    out_ += "<p>Log: " + logs + "<br>Range: " + HtmlText(RangeText(summary)) + "</p>\n";
    std::string charts;
    if (!summary.charts.empty()) charts += "<h2>Concurrent uses</h2>\n<div class=\"charts\">\n";
    // The charts come in the order of the software rows.
    for (size_t i = 0; i < summary.charts.size(); ++i) {
      HtmlChart(summary.charts[i], summary.all.software[i].licensed, summary, names_, charts);
    }
    if (!summary.charts.empty()) charts += "</div>\n";
    HtmlFigures(summary.all, names_, title_.has_license, "h2", charts, out_);
    if (periods > 0) out_ += std::string("<h2>By ") + PeriodWord(title_.by) + "</h2>\n";
  }
  void WritePeriod(const PeriodFigures &period) override {
    out_ += "<section>\n<h3>" + HtmlText(period.label) + " <small>" + HtmlText(LocalText(period.begin)) + " to " +
            HtmlText(LocalText(period.end)) + "</small></h3>\n";
    HtmlFigures(period.figures, names_, false, "h4", "", out_);
    out_ += "</section>\n";
  }
  void WriteEnd() override { out_ += "</body>\n</html>\n"; }
};

}  // namespace

SummaryWriter::~SummaryWriter() = default;

std::unique_ptr<SummaryWriter> SummaryWriter::For(Format format, const NamePool &names, const SummaryTitle &title,
                                                  Flush flush) {
  switch (format) {
    case Format::kCsv:
      return std::make_unique<CsvWriter>(names, title, std::move(flush));
    case Format::kJson:
      return std::make_unique<JsonWriter>(names, title, std::move(flush));
    case Format::kHtml:
      return std::make_unique<HtmlWriter>(names, title, std::move(flush));
    case Format::kText:
      break;
  }
  return std::make_unique<TextWriter>(names, title, std::move(flush));
}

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
