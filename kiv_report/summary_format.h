// What the summary's writers share (summary_output.cpp, summary_html.cpp):
// the texts of figures, the escaping of names for each format, the tables
// that the text and HTML forms both show, and the writer that hands its
// output on in parts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "name_pool.h"
#include "summary_output.h"

namespace kiv::summary::format {

std::string Number(uint64_t value);
// Hours with two decimals, rounded half up.
std::string Hours(int64_t seconds);
// 100 * part / whole with one decimal.
std::string Percent(double part, double whole);
// A number with `decimals` decimals.
std::string Decimal(double value, int decimals);

// "no times in the log", or the range in local time.
std::string RangeText(const Summary &summary);
// A line on the time the server ran, for text and HTML.
std::string UpText(int64_t seconds_up, int64_t begin, int64_t end);

// A name for a terminal: control bytes as \xNN.
std::string TerminalText(std::string_view text);
// A name for HTML: markup characters and control bytes as references,
// bytes that are not UTF-8 as U+FFFD.
std::string HtmlText(std::string_view text);
// HtmlText(text) added to `out`.
void AppendHtmlText(std::string_view text, std::string &out);
// JsonString(text) added to `out`.
void AppendJsonString(std::string_view text, std::string &out);
// A JSON string of a name (bytes that are not UTF-8 as U+FFFD).
std::string JsonString(std::string_view text);

// Appends to `out` the text that `write(first, last, text)` makes of the
// items [first, last) of `count`: in parts on the workers when there are
// at least two parts' worth (`per_part` items each), else at once. The
// text comes out the same either way.
void AppendInParts(size_t count, size_t per_part, std::string &out,
                   const std::function<void(size_t, size_t, std::string &)> &write);

// A table of the text and HTML forms: a header, rows of texts, and which
// columns hold numbers (aligned right). The cells are kept end to end in
// one text, row by row, since a table may have millions of them; or, for
// the longest tables, made when they are written, by `make`.
struct TableData {
  std::vector<std::string> header;
  std::vector<bool> numbers;
  std::string cells;
  std::vector<size_t> ends;  // where each cell ends in `cells`
  // The text of a cell, in `scratch` or elsewhere; asked on several
  // threads at once, each with a scratch of its own.
  using Make = std::function<std::string_view(size_t row, size_t column, std::string &scratch)>;
  Make make;
  size_t made_rows = 0;  // with `make`

  // Adds the next cell (a row has as many as the header).
  void Add(std::string_view cell) {
    cells.append(cell);
    ends.push_back(cells.size());
  }
  size_t Rows() const {
    if (make) return made_rows;
    return header.empty() ? 0 : ends.size() / header.size();
  }
  std::string_view Cell(size_t row, size_t column, std::string &scratch) const {
    if (make) return make(row, column, scratch);
    const size_t k = row * header.size() + column, begin = k == 0 ? 0 : ends[k - 1];
    return std::string_view(cells).substr(begin, ends[k] - begin);
  }
};

// The software table (licensed count and the peak's share with a license).
TableData SoftwareTable(const Figures &figures, const NamePool &names, bool license);
// The uses at once over the server's time, and with a license the time at
// the licensed count and the refusals while a license was free.
TableData UtilisationTable(const Figures &figures, int64_t seconds_up, const NamePool &names, bool license);
TableData HolderTable(const std::vector<HolderFigures> &holders, const NamePool &names, bool users);
// Its cells are made as it is written: `rows` and `names` must outlive it.
TableData UserSoftwareTable(const std::vector<UserSoftwareFigures> &rows, const NamePool &names);
TableData GroupTable(const Summary &summary, const std::vector<std::string> &groups, const NamePool &names);
TableData GroupSoftwareTable(const Summary &summary, const std::vector<std::string> &groups, const NamePool &names);
TableData RefusalTable(const std::vector<Refusal> &refusals, const NamePool &names, bool license);

// The hours of each software of a summary, for the groups' shares of them.
class SoftwareSeconds {
 public:
  explicit SoftwareSeconds(const Summary &summary);
  // A group's share of its software's hours ("-" when the software has none).
  std::string Share(const GroupSoftwareFigures &figures) const;

 private:
  std::vector<int64_t> of_name_;
};
// The name of group `group` of a summary's groups.
std::string GroupName(const std::vector<std::string> &groups, uint32_t group);
// Whether the software's licensed count is known.
bool HasLicense(const SoftwareFigures &figures);

// Hands on what it has written whenever it passes a bound, and at the end.
class WriterBase : public SummaryWriter {
 public:
  WriterBase(const NamePool &names, const SummaryTitle &title, Flush flush)
      : names_(names), title_(title), flush_(std::move(flush)) {}

  void Begin(const Summary &summary, uint64_t periods) final;
  void Period(const PeriodFigures &period) final;
  void PeriodText(const PeriodFigures &period, uint64_t index, std::string &out) const final;
  void TakePeriod(const PeriodFigures &period, std::string_view text) final;
  bool End() final;

 protected:
  virtual void WriteBegin(const Summary &summary, uint64_t periods) = 0;
  // Writes period number `index` to `out`; it may run on any thread, for
  // several periods at once.
  virtual void WritePeriod(const PeriodFigures &period, uint64_t index, std::string &out) const = 0;
  // Notes a period's software rows, in order (the HTML trend).
  virtual void NotePeriod(const PeriodFigures &) {}
  virtual void WriteEnd() {}

  const NamePool &names_;
  const SummaryTitle title_;
  const Summary *summary_ = nullptr;
  uint64_t periods_written_ = 0;
  std::string out_;

 private:
  static constexpr size_t kSpillBytes = 1 << 16;
  void Spill(bool all);
  Flush flush_;
  bool flushed_ = true;
};

// The HTML writer (summary_html.cpp).
std::unique_ptr<SummaryWriter> HtmlWriter(const NamePool &names, const SummaryTitle &title, SummaryWriter::Flush flush);

}  // namespace kiv::summary::format
