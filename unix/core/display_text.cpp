#include "display_text.h"

#include <algorithm>
#include <vector>

namespace kiv::unix {

namespace {

constexpr std::string_view kEllipsis = "...";

bool StartsCharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }

// Byte offsets of the characters of `line`, and its size at the end.
std::vector<std::size_t> CharacterStarts(std::string_view line) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < line.size(); ++i)
    if (StartsCharacter(line[i]) || i == 0) starts.push_back(i);
  starts.push_back(line.size());
  return starts;
}

// The number of characters of `line`, counted up to `enough`.
std::size_t CharactersUpTo(std::string_view line, std::size_t enough) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < line.size() && count <= enough; ++i)
    if (StartsCharacter(line[i]) || i == 0) ++count;
  return count;
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t from = 0;;) {
    const std::size_t feed = text.find('\n', from);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(from));
      return lines;
    }
    lines.push_back(text.substr(from, feed - from));
    from = feed + 1;
  }
}

std::string Joined(const std::vector<std::string> &lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// The first and last lines of `lines` around `gap`, `rows` lines in all.
std::vector<std::string> KeepEnds(std::vector<std::string> lines, std::size_t rows, const std::string &gap) {
  const std::size_t kept = rows - 1;
  const std::size_t head = (kept + 1) / 2, tail = kept - head;
  std::vector<std::string> shown(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(head));
  shown.push_back(gap);
  shown.insert(shown.end(), lines.end() - static_cast<std::ptrdiff_t>(tail), lines.end());
  return shown;
}

std::size_t Columns(TextArea area) { return std::max<std::size_t>(area.columns, kEllipsis.size() + 2); }
std::size_t Rows(TextArea area) { return std::max<std::size_t>(area.rows, 3); }

// `text` with each line longer than the area's columns given to
// `fit_line(line, character_starts, columns, lines)`, which appends what
// stands in its place; when more lines than the area's rows result, the
// first and the last ones around the line `gap(lines_left_out)`.
template <typename FitLine, typename Gap>
std::string FitLines(std::string_view text, TextArea area, FitLine fit_line, Gap gap) {
  const std::size_t columns = Columns(area), rows = Rows(area);
  std::vector<std::string> lines;
  bool changed = false;
  for (std::string_view line : Lines(text)) {
    if (CharactersUpTo(line, columns) <= columns) {
      lines.emplace_back(line);
      continue;
    }
    changed = true;
    fit_line(line, CharacterStarts(line), columns, lines);
  }
  if (lines.size() > rows) {
    changed = true;
    const std::string between = gap(lines.size() - (rows - 1));
    lines = KeepEnds(std::move(lines), rows, between);
  }
  return changed ? Joined(lines) : std::string(text);
}

}  // namespace

std::string ShortenToFit(std::string_view text, TextArea area) {
  return FitLines(
      text, area,
      [](std::string_view line, const std::vector<std::size_t> &starts, std::size_t columns,
         std::vector<std::string> &lines) {
        const std::size_t characters = starts.size() - 1;
        const std::size_t kept = columns - kEllipsis.size();
        const std::size_t head = (kept + 1) / 2, tail = kept - head;
        std::string shortened(line.substr(0, starts[head]));
        shortened += kEllipsis;
        shortened += line.substr(starts[characters - tail]);
        lines.push_back(std::move(shortened));
      },
      [](std::size_t) { return std::string(kEllipsis); });
}

std::string WrapToFit(std::string_view text, TextArea area) {
  return FitLines(
      text, area,
      [](std::string_view line, const std::vector<std::size_t> &starts, std::size_t columns,
         std::vector<std::string> &lines) {
        const std::size_t characters = starts.size() - 1;
        for (std::size_t first = 0; first < characters;) {
          std::size_t end = std::min(characters, first + columns);
          if (end < characters) {
            // A break after a "/" or a blank reads better, when not too early.
            for (std::size_t k = end; k > first + columns / 2; --k) {
              const char before = line[starts[k] - 1];
              if (before == '/' || before == ' ') {
                end = k;
                break;
              }
            }
          }
          lines.emplace_back(line.substr(starts[first], starts[end] - starts[first]));
          first = end;
        }
      },
      [](std::size_t left_out) { return "[" + std::to_string(left_out) + " lines not shown]"; });
}

}  // namespace kiv::unix
