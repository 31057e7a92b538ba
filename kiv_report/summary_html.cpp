// The summary as one self-contained HTML page (no scripts, nothing loaded
// from elsewhere): the tables, an SVG chart per software of its uses at
// once, the uses by hour of the week, and with periods their trend.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "summary_format.h"

namespace kiv::summary::format {
namespace {

// Cells come from the header's count of columns, so table.numbers needs an entry for each header
// cell; a true entry gives the right-aligned class "n". The rows are made part by part, and the
// callback writes only to the text it is handed, for rows first up to but not including last.
void HtmlTable(const TableData &table, std::string &out) {
  out += "<table>\n<thead><tr>";
  for (const std::string &cell : table.header) out += "<th>" + HtmlText(cell) + "</th>";
  out += "</tr></thead>\n<tbody>\n";
  AppendInParts(table.Rows(), 8192, out, [&](size_t first, size_t last, std::string &text) {
    // A buffer handed to Cell and reused from cell to cell. It is local to the callback, so no two
    // parts share it.
    std::string made;
    for (size_t r = first; r < last; ++r) {
      text += "<tr>";
      for (size_t c = 0; c < table.header.size(); ++c) {
        text += table.numbers[c] ? "<td class=\"n\">" : "<td>";
        AppendHtmlText(table.Cell(r, c, made), text);
        text += "</td>";
      }
      text += "</tr>\n";
    }
  });
  out += "</tbody>\n</table>\n";
}

// The text is escaped here, so callers pass it plain; the level goes out as it stands, in both the
// opening and the closing tag, and must be a bare element name such as "h2".
void Heading(const char *level, const std::string &text, std::string &out) {
  out += std::string("<") + level + ">" + HtmlText(text) + "</" + level + ">\n";
}

// The software's tables of one range; false when it has no figures.
bool HtmlSoftware(const Figures &figures, int64_t seconds_up, const NamePool &names, bool license, const char *level,
                  std::string &out) {
  // The false result is what callers use to leave out whatever would follow, such as charts, heat
  // map or holders' tables.
  if (figures.software.empty()) {
    out += "<p>No license use or refused request in this range.</p>\n";
    return false;
  }
  Heading(level, "Software", out);
  HtmlTable(SoftwareTable(figures, names, license), out);
  Heading(level, "Utilisation", out);
  HtmlTable(UtilisationTable(figures, seconds_up, names, license), out);
  return true;
}

// The users' and machines' tables of one range.
void HtmlHolders(const Figures &figures, const NamePool &names, const char *level, std::string &out) {
  for (bool users : {true, false}) {
    Heading(level, users ? "Users" : "Machines", out);
    HtmlTable(HolderTable(users ? figures.users : figures.machines, names, users), out);
  }
}

// A step chart of concurrent uses over the range, the licensed count as a
// dashed line when known.
void HtmlChart(const Chart &chart, int licensed, const Summary &summary, const NamePool &names, std::string &out) {
  // In the SVG's own units: the margins leave a plot of 540 by 130, from x 48 to 588 and from y 12
  // to 142.
  constexpr double kWidth = 600, kHeight = 170, kLeft = 48, kRight = 12, kTop = 12, kBottom = 28;
  const double plot_width = kWidth - kLeft - kRight, plot_height = kHeight - kTop - kBottom;
  // The scale starts at the licensed count, or at 1 without one, so y_of never divides by zero and
  // the dashed line stays inside the plot. With 10 licensed and a highest slice of 4 the top is
  // 10; with a highest slice of 13 it is 13.
  uint64_t top = licensed > 0 ? static_cast<uint64_t>(licensed) : 1;
  for (uint64_t level : chart.slices) top = std::max(top, level);
  // Escaped once here for the caption, the title and the path's attribute below; escaping it again
  // would show the entities to the reader.
  const std::string name = HtmlText(names.Name(chart.software));
  // SVG's y grows downwards, so level 0 lies at 142 and the top at 12; with a top of 10, level 5
  // lies at 77.
  auto y_of = [&](uint64_t level) {
    return kTop + plot_height * (1.0 - static_cast<double>(level) / static_cast<double>(top));
  };
  // Holds only fixed markup and numbers. Names have no known length and are appended to `out`
  // directly, as snprintf would cut them at the buffer's end.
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
    // The text ends 6 units left of the axis, through the style's end anchor for class "y". SVG
    // places text by its baseline, so the 4 units down bring the digits level with their height on
    // the scale.
    std::snprintf(text, sizeof text, "<text class=\"y\" x=\"%.1f\" y=\"%.1f\">%" PRIu64 "</text>\n", kLeft - 6,
                  y_of(level) + 4, level);
    out += text;
  }
  if (summary.has_range) {
    const char *anchors[] = {"x", "x middle", "x end"};
    // The three labels stand at x 48, 318 and 588. The first starts at its place, the second is
    // centred on it and the last ends there, which keeps the outer two from running out past the
    // plot's edges.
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
  // Without slices the chart still gets one, at level 0: a flat line along the axis instead of an
  // empty path and a division by zero.
  const size_t slices = std::max<size_t>(chart.slices.size(), 1);
  for (size_t i = 0; i < slices; ++i) {
    const uint64_t level = i < chart.slices.size() ? chart.slices[i] : 0;
    // Each slice takes an equal width: four slices are 135 units each, with edges at 48, 183, 318,
    // 453 and 588. One slice's x1 is the next one's x0, so the path needs no new start between
    // them.
    const double x0 = kLeft + plot_width * static_cast<double>(i) / static_cast<double>(slices),
                 x1 = kLeft + plot_width * static_cast<double>(i + 1) / static_cast<double>(slices);
    // The first slice places the pen; each later one goes straight up or down to its level and
    // then across, which makes steps and not slopes.
    if (i == 0) {
      std::snprintf(text, sizeof text, "M%.1f %.1fH%.1f", x0, y_of(level), x1);
    } else {
      std::snprintf(text, sizeof text, "V%.1fH%.1f", y_of(level), x1);
    }
    out += text;
  }
  out += "\"/>\n</svg>\n</figure>\n";
}

// A colour between a pale and a dark blue for `share` (0 to 1) of a
// scale, and the text that reads on it: black or white, whichever gives the
// more contrast (one of them always gives 4.5:1 at least, as WCAG asks).
struct Shade {
  std::string background, text;
};
// Mixes the two end colours channel by channel: a share of 0 gives #f7fbff, 1 gives #08306b, and
// 0.5 gives #8096b5 with black text. Shares outside 0 to 1 take the nearer end's colour.
Shade ScaleColour(double share) {
  share = std::clamp(share, 0.0, 1.0);
  constexpr int kLow[] = {0xf7, 0xfb, 0xff}, kHigh[] = {0x08, 0x30, 0x6b};
  constexpr double kWeights[] = {0.2126, 0.7152, 0.0722};
  char text[16];
  int rgb[3];
  double luminance = 0;
  for (int k = 0; k < 3; ++k) {
    rgb[k] = static_cast<int>(std::floor(kLow[k] + (kHigh[k] - kLow[k]) * share + 0.5));
    const double c = rgb[k] / 255.0;
    // The contrast formula needs relative luminance, so each channel is made linear before it is
    // weighted. The weights add up to 1, which keeps the sum between 0 and 1.
    luminance += kWeights[k] * (c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
  }
  std::snprintf(text, sizeof text, "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
  // Black gives (L + 0.05) / 0.05, white 1.05 / (L + 0.05): equal at L = 0.179.
  return {text, luminance > 0.179 ? "#000" : "#fff"};
}

// The uses by hour of the week as a table of 7 by 24 cells, each coloured
// by its value on the legend's scale.
void HtmlHeatMap(const HeatMap &heat, std::string &out) {
  static const char *const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  // Divides by the cell's running time, so it may be called only where up is above 0; both callers
  // test that first. A held of 7200 over an up of 3600 is 2 uses at once, and with 8 licenses a
  // share of 0.25.
  auto value_of = [&](int cell) {
    const double held = static_cast<double>(heat.held[cell]), up = static_cast<double>(heat.up[cell]);
    return heat.share ? held / (up * static_cast<double>(heat.licensed)) : held / up;
  };
  // Shares run to the licensed count; uses at once to the most of a cell.
  double top = 1;
  if (!heat.share) {
    for (int cell = 0; cell < kHourCells; ++cell) {
      if (heat.up[cell] > 0) top = std::max(top, value_of(cell));
    }
  }
  // A share of 0.25 reads "25 %". Uses at once keep one decimal below 10, where it matters, and
  // none from 10 up.
  auto text_of = [&](double value) {
    return heat.share ? Decimal(100 * value, 0) + " %" : Decimal(value, value < 10 ? 1 : 0);
  };
  Heading("h2", heat.share ? "Share of the licenses in use by hour of the week" : "Uses at once by hour of the week",
          out);
  out += "<p class=\"note\">" +
         std::string(heat.share ? "The uses at once of the licensed software as a share of the " +
                                      Number(heat.licensed) + " licenses, "
                                : "The uses at once of all software, ") +
         "averaged over the time the server ran in each local hour of the range; a blank cell had none.</p>\n";
  out += "<table class=\"heat\">\n<thead><tr><th></th>";
  char hour[16];
  for (int h = 0; h < 24; ++h) {
    std::snprintf(hour, sizeof hour, "%02d", h);
    out += std::string("<th>") + hour + "</th>";
  }
  out += "</tr></thead>\n<tbody>\n";
  for (int day = 0; day < 7; ++day) {
    out += std::string("<tr><th>") + kDays[day] + "</th>";
    for (int h = 0; h < 24; ++h) {
      // Cells run by day from Monday and then by hour: Monday 00:00 is 0, Wednesday 13:00 is 61
      // and Sunday 23:00 is 167. The order of kDays has to agree with this numbering.
      const int cell = day * 24 + h;
      std::snprintf(hour, sizeof hour, "%02d:00", h);
      // Left before value_of, which would divide by zero here. The grey cell also keeps "did not
      // run" apart from "ran with no use", which gets the palest blue and a zero.
      if (heat.up[cell] <= 0) {
        out +=
            std::string("<td class=\"none\" title=\"") + kDays[day] + " " + hour + ": the server did not run\"></td>";
        continue;
      }
      const double value = value_of(cell);
      // Only the colour is limited to the scale: a share above 1 takes the darkest blue while the
      // cell's text still gives the real figure.
      const Shade shade = ScaleColour(value / top);
      out += "<td style=\"background:" + shade.background + ";color:" + shade.text + "\" title=\"" + kDays[day] + " " +
             hour + ": " + text_of(value) + (heat.share ? " of the licenses" : " at once") + " over " +
             Hours(heat.up[cell]) + " hours\">" + text_of(value) + "</td>";
    }
    out += "</tr>\n";
  }
  out += "</tbody>\n</table>\n<div class=\"legend heat-legend\"><span>" +
         std::string(heat.share ? "Share of the licenses:" : "Uses at once:") + "</span>";
  // Five samples at even steps, made by the same ScaleColour as the cells so that legend and table
  // agree. With a top of 6 they stand for 0, 1.5, 3, 4.5 and 6.
  for (int step = 0; step <= 4; ++step) {
    const double value = top * step / 4;
    out += "<span class=\"swatch\" style=\"background:" + ScaleColour(step / 4.0).background + "\"></span><span>" +
           text_of(value) + "</span>";
  }
  out += "<span class=\"swatch none\"></span><span>server not running</span></div>\n";
}

// The periods' figures of the software with the most hours, gathered for
// the trend charts: at most kPoints points, periods taken together when
// there are more.
class Trend {
 public:
  // The limit of 12 series matches the 12 entries of Colour's table. With a higher limit the
  // colours would repeat and two software would look alike in the legend.
  static constexpr size_t kMostSeries = 12, kPoints = 480;

  // Called once, before the first Add: it chooses the series from the whole range's figures, since
  // the periods' own figures arrive one at a time and could not be ranked until the end.
  void Start(const Summary &summary, uint64_t periods) {
    periods_ = periods;
    points_ = static_cast<size_t>(std::min<uint64_t>(periods, kPoints));
    std::vector<const SoftwareFigures *> ranked;
    for (const SoftwareFigures &f : summary.all.software) ranked.push_back(&f);
    // Most seconds in use first, then most refusals. The sort is stable, so software equal in both
    // keep the order they have in the summary.
    std::stable_sort(ranked.begin(), ranked.end(), [](const SoftwareFigures *a, const SoftwareFigures *b) {
      return a->seconds != b->seconds ? a->seconds > b->seconds : a->denied > b->denied;
    });
    ranked.resize(std::min(ranked.size(), kMostSeries));
    // All points are made at once, at zero, so Add can index them directly, and a software absent
    // from a period simply leaves its point as it was.
    for (const SoftwareFigures *f : ranked) series_.push_back({f->software, f->licensed, std::vector<Point>(points_)});
    all_software_ = summary.all.software.size();
  }
  // A period's place comes only from the number of calls before it, so periods must be added once
  // each, in time order, and no more of them than Start was told.
  void Add(const PeriodFigures &period) {
    // Up to 480 periods, each has its own point. With 1000 periods, the indexes 0, 1 and 2 fall on
    // point 0, index 3 on point 1 and index 999 on point 479, the last. The max keeps the divisor
    // from being zero.
    const size_t point = static_cast<size_t>(index_ * points_ / std::max<uint64_t>(periods_, 1));
    if (labels_.size() <= point) labels_.resize(point + 1);
    // A point that gathers several periods keeps the first one's label.
    if (labels_[point].empty()) labels_[point] = period.label;
    ++index_;
    for (const SoftwareFigures &f : period.figures.software) {
      for (Series &series : series_) {
        if (series.software != f.software) continue;
        Point &p = series.points[point];
        // When periods share a point the peak is the highest of them, while time and refusals add
        // up. Peaks of 3 and 5 with 3600 and 7200 seconds give a peak of 5 and 10800 seconds,
        // drawn as 3 hours.
        p.peak = std::max(p.peak, f.peak);
        p.seconds += f.seconds;
        p.at_limit += f.seconds_at_limit;
        p.denied += f.denied;
      }
    }
  }
  // Meant for after the last Add, as it draws whatever the points hold by then. With no software
  // or no periods it writes nothing, and Panel relies on that check for a point count above zero.
  void Write(const NamePool &names, bool license, const char *period_word, std::string &out) const {
    if (series_.empty() || points_ == 0) return;
    out += "<section class=\"trend\">\n";
    Heading("h2", std::string("Trend by ") + period_word, out);
    if (periods_ > points_) {
      out += "<p class=\"note\">" + Number(periods_) + " " + period_word + "s taken together in " + Number(points_) +
             " points.</p>\n";
    }
    if (all_software_ > series_.size()) {
      out += "<p class=\"note\">The " + Number(series_.size()) + " software with the most hours of " +
             Number(all_software_) + ".</p>\n";
    }
    out += "<div class=\"charts\">\n";
    // Only this chart gets the licensed lines: a licensed count can be compared with uses at once,
    // but not with hours or refusals.
    Panel(
        names, "Peak uses at once", "peak", license, [](const Point &p) { return static_cast<double>(p.peak); }, out);
    Panel(
        names, "Hours in use", "hours", false, [](const Point &p) { return static_cast<double>(p.seconds) / 3600.0; },
        out);
    if (license) {
      Panel(
          names, "Hours at the licensed count", "at-limit", false,
          [](const Point &p) { return static_cast<double>(p.at_limit) / 3600.0; }, out);
    }
    Panel(
        names, "Refused requests", "denied", false, [](const Point &p) { return static_cast<double>(p.denied); }, out);
    out += "</div>\n<ul class=\"legend\">";
    // A series has the same index here as in Panel, which is what ties its legend colour to its
    // lines.
    for (size_t k = 0; k < series_.size(); ++k) {
      out += "<li><span class=\"swatch\" style=\"background:" + std::string(Colour(k)) + "\"></span>" +
             HtmlText(names.Name(series_[k].software)) + "</li>";
    }
    out += "</ul>\n</section>\n";
  }

 private:
  struct Point {
    uint64_t peak = 0;
    int64_t seconds = 0, at_limit = 0;
    uint64_t denied = 0;
  };
  struct Series {
    uint32_t software = 0;
    int licensed = 0;
    std::vector<Point> points;
  };

  static const char *Colour(size_t k) {
    static const char *const kColours[] = {"#1565c0", "#c62828", "#2e7d32", "#ef6c00", "#6a1b9a", "#00838f",
                                           "#ad1457", "#4e342e", "#9e9d24", "#283593", "#00695c", "#616161"};
    return kColours[k % std::size(kColours)];
  }

  // One chart: a line per software, and with `licensed` each software's
  // licensed count as a dashed line of its colour.
  template <typename ValueOf>
  void Panel(const NamePool &names, const char *title, const char *kind, bool licensed, ValueOf value_of,
             std::string &out) const {
    // A plot of 380 by 150 units, smaller than the single charts. The value_of argument picks the
    // figure to draw from a point, so one body serves all the trend charts.
    constexpr double kWidth = 440, kHeight = 190, kLeft = 48, kRight = 12, kTop = 12, kBottom = 28;
    const double plot_width = kWidth - kLeft - kRight, plot_height = kHeight - kTop - kBottom;
    // One scale for all series, so their lines can be compared. It takes in the licensed counts
    // when those are drawn, or a dashed line could lie above the plot.
    double top = 0;
    for (const Series &series : series_) {
      for (const Point &p : series.points) top = std::max(top, value_of(p));
      if (licensed) top = std::max(top, static_cast<double>(series.licensed));
    }
    // When all values are zero, any positive top will do: the lines then lie on the axis and y_of
    // has a divisor.
    if (top <= 0) top = 1;
    // Each point stands in the middle of its equal share of the width: four points lie at 95.5,
    // 190.5, 285.5 and 380.5, and a single one at 238.
    auto x_of = [&](size_t point) {
      return kLeft + plot_width * (static_cast<double>(point) + 0.5) / static_cast<double>(points_);
    };
    auto y_of = [&](double value) { return kTop + plot_height * (1.0 - value / top); };
    char text[200];
    out +=
        std::string("<figure class=\"chart\" data-trend=\"") + kind + "\">\n<figcaption>" + title + "</figcaption>\n";
    std::snprintf(text, sizeof text,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
                  "role=\"img\">\n<title>%s</title>\n",
                  kWidth, kHeight, kWidth, kHeight, title);
    out += text;
    std::snprintf(text, sizeof text, "<path class=\"axis\" d=\"M%.1f %.1fV%.1fH%.1f\"/>\n", kLeft, kTop,
                  kTop + plot_height, kLeft + plot_width);
    out += text;
    for (double value : {0.0, top}) {
      // A whole value is written without decimals, any other with one: 5 stays whole, while 2.25
      // hours gets a single decimal.
      std::snprintf(text, sizeof text, "<text class=\"y\" x=\"%.1f\" y=\"%.1f\">%s</text>\n", kLeft - 6,
                    y_of(value) + 4, Decimal(value, value == std::trunc(value) ? 0 : 1).c_str());
      out += text;
    }
    const char *anchors[] = {"x", "x middle", "x end"};
    // The subtraction cannot wrap around, as Write returns early when there are no points.
    const size_t at[] = {0, points_ / 2, points_ - 1};
    for (int k = 0; k < 3; ++k) {
      // With one point only the first label is written, and with two the first and last, so that
      // no period is named twice.
      if ((k == 1 && points_ < 3) || (k == 2 && points_ < 2)) continue;
      std::snprintf(text, sizeof text, "<text class=\"%s\" x=\"%.1f\" y=\"%.1f\">", anchors[k],
                    k == 0   ? kLeft
                    : k == 1 ? kLeft + plot_width / 2
                             : kLeft + plot_width,
                    kHeight - 8);
      // The labels grow only as periods are added, so a place that no period reached gets an empty
      // text instead of a read past the end.
      out += text + HtmlText(at[k] < labels_.size() ? labels_[at[k]] : "") + "</text>\n";
    }
    for (size_t k = 0; k < series_.size(); ++k) {
      const Series &series = series_[k];
      const std::string name = HtmlText(names.Name(series.software));
      // A count of zero or less draws no line, though the software's own trend line is still
      // drawn.
      if (licensed && series.licensed > 0) {
        std::snprintf(text, sizeof text, "<path class=\"limit\" style=\"stroke:%s\" d=\"M%.1f %.1fH%.1f\"><title>",
                      Colour(k), kLeft, y_of(series.licensed), kLeft + plot_width);
        out += text + name + " licensed: " + std::to_string(series.licensed) + "</title></path>\n";
      }
      out +=
          std::string("<path class=\"trend\" style=\"stroke:") + Colour(k) + "\" data-software=\"" + name + "\" d=\"";
      for (size_t point = 0; point < points_; ++point) {
        std::snprintf(text, sizeof text, "%s%.1f %.1f", point == 0 ? "M" : "L", x_of(point),
                      y_of(value_of(series.points[point])));
        out += text;
      }
      out += "\"><title>" + name + "</title></path>\n";
    }
    out += "</svg>\n</figure>\n";
  }

  // The periods announced to Start, and those added so far; Add needs both to find a period's
  // point.
  uint64_t periods_ = 0, index_ = 0;
  size_t points_ = 0, all_software_ = 0;
  std::vector<Series> series_;
  std::vector<std::string> labels_;  // of the first period of each point
};

// The class names must match those written by the functions above. The `order` rules work because
// body is a flex column, and only on its direct children. A new part at the top level needs an
// order of its own: the default of 0 would put it beside the header, ahead of the overview.
constexpr const char *kStyle =
    "body{font-family:sans-serif;font-size:14px;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;margin:.5em 0 1.5em}"
    "th,td{border:1px solid #ccc;padding:.2em .6em;text-align:left;white-space:nowrap}"
    "th{background:#eef}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "div.charts{display:flex;flex-wrap:wrap;gap:0 1.5em}figure.chart{margin:0 0 1em}figcaption{font-weight:bold}"
    "svg text{font-size:11px;fill:#444}svg text.y{text-anchor:end}svg text.end{text-anchor:end}svg "
    "text.middle{text-anchor:middle}"
    "path.axis{fill:none;stroke:#888}path.series{fill:none;stroke:#1565c0;stroke-width:1.5}"
    "path.licensed{fill:none;stroke:#c62828;stroke-dasharray:6 "
    "4}path.trend{fill:none;stroke-width:1.5}path.limit{fill:none;stroke-dasharray:6 4}"
    "p.note{color:#555;margin:.2em 0}"
    "table.heat td{width:2.2em;text-align:center;font-size:11px;padding:.3em .1em;font-variant-numeric:tabular-nums}"
    "table.heat td.none,span.swatch.none{background:#e0e0e0}"
    ".legend{display:flex;flex-wrap:wrap;align-items:center;gap:.3em .6em;margin:.3em 0 1.5em;padding:0;"
    "list-style:none}.legend li{display:flex;align-items:center;gap:.3em}"
    "span.swatch{display:inline-block;width:1.4em;height:1em;border:1px solid #999}"
    "body{display:flex;flex-direction:column}header{order:0}div.overview{order:1}div.trend-box{order:2}"
    "div.details{order:3}div.periods{order:4}";

class Writer : public WriterBase {
 public:
  using WriterBase::WriterBase;

 private:
  // The page's parts come in the order they are made; the style shows the
  // periods' trend, known only at the end, after the overview.
  void WriteBegin(const Summary &summary, uint64_t periods) override {
    // Each name is escaped as it is joined, so the list goes into the page below without another
    // HtmlText.
    std::string logs;
    for (const std::string &log : title_.logs) logs += (logs.empty() ? "" : ", ") + HtmlText(log);
    out_ =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>Usage summary</title>\n<style>";
    out_ += kStyle;
    out_ += "</style>\n</head>\n<body>\n<header>\n<h1>Usage summary</h1>\n";
    out_ += "<p>Log: " + logs + "<br>Range: " + HtmlText(RangeText(summary));
    if (summary.has_range)
      out_ += "<br>Server ran: " + HtmlText(UpText(summary.seconds_up, summary.begin, summary.end));
    out_ += "</p>\n</header>\n<div class=\"overview\">\n";
    // A range without figures gets only HtmlSoftware's sentence; the charts and the heat map are
    // left out with the tables.
    if (HtmlSoftware(summary.all, summary.seconds_up, names_, title_.has_license, "h2", out_)) {
      if (!summary.charts.empty()) out_ += "<h2>Concurrent uses</h2>\n<div class=\"charts\">\n";
      // The charts come in the order of the software rows.
      AppendInParts(summary.charts.size(), 64, out_, [&](size_t first, size_t last, std::string &text) {
        for (size_t i = first; i < last; ++i) {
          // The index serves both lists, so there may be no more charts than software rows, or
          // this would read past the end.
          HtmlChart(summary.charts[i], summary.all.software[i].licensed, summary, names_, text);
        }
      });
      if (!summary.charts.empty()) out_ += "</div>\n";
      if (summary.heat_map.made) HtmlHeatMap(summary.heat_map, out_);
    }
    out_ += "</div>\n<div class=\"details\">\n";
    // Tested again because this part stands in its own div, outside the condition above; the
    // tables would otherwise be written with headings and no rows.
    if (!summary.all.software.empty()) HtmlHolders(summary.all, names_, "h2", out_);
    if (!summary.user_software.empty()) {
      Heading("h2", "Users and software", out_);
      HtmlTable(UserSoftwareTable(summary.user_software, names_), out_);
    }
    if (summary.has_groups) {
      Heading("h2", "Groups", out_);
      HtmlTable(GroupTable(summary, title_.groups, names_), out_);
      Heading("h2", "Groups and software", out_);
      HtmlTable(GroupSoftwareTable(summary, title_.groups, names_), out_);
    }
    // When refusals were asked for, the heading appears even if there are none, so the reader can
    // tell "none" from "not asked".
    if (title_.refusals) {
      Heading("h2", "Refused requests", out_);
      if (summary.refusals.empty()) {
        out_ += "<p>No refused request in this range.</p>\n";
      } else {
        HtmlTable(RefusalTable(summary.refusals, names_, title_.has_license), out_);
      }
    }
    out_ += "</div>\n";
    // The div stays open for the periods' sections that follow, and periods_open_ tells WriteEnd
    // to close it. Without periods neither the div nor the trend is made.
    if (periods > 0) {
      out_ += std::string("<div class=\"periods\">\n<h2>By ") + PeriodWord(title_.by) + "</h2>\n";
      trend_.Start(summary, periods);
      periods_open_ = true;
    }
  }
  // Const, and written to the `out` it is given instead of out_, so making a section changes
  // nothing in the writer. Whatever must build up from period to period belongs in NotePeriod.
  void WritePeriod(const PeriodFigures &period, uint64_t, std::string &out) const override {
    out += "<section>\n<h3>" + HtmlText(period.label) + " <small>" + HtmlText(LocalText(period.begin)) + " to " +
           HtmlText(LocalText(period.end)) + "</small></h3>\n";
    // Level h4, as the tables' headings stand under the period's own h3.
    if (HtmlSoftware(period.figures, period.seconds_up, names_, title_.has_license, "h4", out)) {
      HtmlHolders(period.figures, names_, "h4", out);
    }
    out += "</section>\n";
  }
  // The order of these calls decides where each period lands in the trend, because Trend counts
  // them.
  void NotePeriod(const PeriodFigures &period) override { trend_.Add(period); }
  void WriteEnd() override {
    // Closes the periods' div before opening the trend's, so that the two are siblings under body;
    // nested inside it, the trend could not be moved up by the style.
    if (periods_open_) {
      out_ += "</div>\n<div class=\"trend-box\">\n";
      trend_.Write(names_, title_.has_license, PeriodWord(title_.by), out_);
      out_ += "</div>\n";
    }
    out_ += "</body>\n</html>\n";
  }

  Trend trend_;
  bool periods_open_ = false;
};

}  // namespace

// The way in from outside, since Writer itself is in the unnamed namespace; `flush` is taken by
// value and moved on, not copied again.
std::unique_ptr<SummaryWriter> HtmlWriter(const NamePool &names, const SummaryTitle &title,
                                          SummaryWriter::Flush flush) {
  return std::make_unique<Writer>(names, title, std::move(flush));
}

}  // namespace kiv::summary::format
