// Each panel is laid out top to bottom: its heading, a band for the values that are not finite,
// the plot area with its axes (a row for exact zeros at its foot), the x labels, then the legend,
// one row an entry. A positive value maps to the plot area through the logarithm of the decades
// its axis spans; the axis runs over whole decades, so that its ends are ticks.
#include "log_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace gen_test_system::detail {

namespace {

constexpr double WIDTH = 800;
constexpr double LEFT = 80;  // room for the y ticks' labels and the y axis' label
constexpr double RIGHT = 24;
constexpr double PLOT_WIDTH = WIDTH - LEFT - RIGHT;
constexpr double PLOT_HEIGHT = 240;
constexpr double ZERO_ROW = 24;  // at the foot of the plot area, for exact zeros
constexpr double OFF_BAND = 30;  // above the plot area, for values that are not finite
constexpr double TITLE_LINE = 20;
constexpr double TITLE_SIZE = 15;
constexpr double TITLE_MARGIN = 20;  // at each side of a title line
constexpr double HEADING = 26;
constexpr double X_LABELS = 44;  // the x ticks' labels and the x axis' label under the plot
constexpr double LEGEND_ROW = 18;
constexpr double GAP = 16;     // between panels, and below the last
constexpr double SAMPLE = 28;  // the length of a line in the legend
constexpr double MARK = 4;     // half the size of a mark
constexpr double POINT = 2;    // the radius of the dot at a point of a line
// More ticks than this on an axis crowd their labels: then only every k-th decade has one.
constexpr int MOST_TICKS = 10;
// An axis spans at least this many decades, so that a few values alike (all zero, say) do not
// stand right under a threshold as if they nearly failed.
constexpr int FEWEST_DECADES = 3;
// A line through more points than this shows them by itself; through fewer, each has a dot, so
// that a line between two is not read as values between them.
constexpr std::size_t MOST_DOTTED = 120;
constexpr const char* FONT = "font-family=\"sans-serif\"";
constexpr const char* TICK_COLOUR = "#dddddd";

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

bool plottable(double v) {
  return std::isfinite(v) && v > 0.0;
}

bool on_zero_row(double v) {
  return std::isfinite(v) && v <= 0.0;
}

// The whole decades [10^low, 10^high] that hold every positive finite value given, or 1 to 10.
struct decades {
  int low = 0;
  int high = 1;
  int step = 1;  // between ticks; both ends are multiples of it

  // Where v lies between the ends, from 0 to 1.
  double place(double v) const { return (std::log10(v) - low) / (high - low); }
};

decades decades_of(const std::vector<const std::vector<double>*>& values, int fewest) {
  decades d;
  bool any = false;
  for (const std::vector<double>* list : values)
    for (const double v : *list)
      if (plottable(v)) {
        const double power = std::log10(v);
        const int below = static_cast<int>(std::floor(power));
        const int above = static_cast<int>(std::ceil(power));
        d.low = any ? std::min(d.low, below) : below;
        d.high = any ? std::max(d.high, above) : above;
        any = true;
      }
  if (d.high - d.low < fewest) d.low = d.high - fewest;
  d.step = (d.high - d.low + MOST_TICKS - 1) / MOST_TICKS;
  // Rounded outwards, so that the ends stay ticks and 10^0 is one wherever the axis holds it.
  d.low = static_cast<int>(std::floor(static_cast<double>(d.low) / d.step)) * d.step;
  d.high = static_cast<int>(std::ceil(static_cast<double>(d.high) / d.step)) * d.step;
  return d;
}

// A linear axis from `low` to `high` in steps of 1, 2 or 5 times a power of ten.
struct linear_axis {
  double low = 0.0;
  double high = 1.0;
  double step = 1.0;

  double place(double v) const { return (v - low) / (high - low); }
};

linear_axis linear_axis_of(const std::vector<const std::vector<double>*>& values) {
  double low = std::numeric_limits<double>::infinity(), high = -low;
  for (const std::vector<double>* list : values)
    for (const double v : *list)
      if (std::isfinite(v)) low = std::min(low, v), high = std::max(high, v);
  if (!(low < high))
    return {std::isfinite(low) ? low - 1 : 0.0, std::isfinite(low) ? low + 1 : 1.0, 1.0};
  const double rough = (high - low) / (MOST_TICKS - 2);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * power;
  for (const double factor : {1.0, 2.0, 5.0})
    if (factor * power >= rough) {
      step = factor * power;
      break;
    }
  return {std::floor(low / step) * step, std::ceil(high / step) * step, step};
}

// "10" with the power raised, as SVG text.
std::string power_of_ten(int power) {
  return "10<tspan dy=\"-6\" font-size=\"9\">" + std::string(power < 0 ? "\u2212" : "") +
         std::to_string(std::abs(power)) + "</tspan>";
}

std::string text_at(double x, double y, const std::string& body, const char* anchor = "start",
                    int size = 12, const std::string& extra = "") {
  return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + FONT + " font-size=\"" +
         std::to_string(size) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" + body +
         "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, const std::string& colour,
                 const std::string& extra = "") {
  return "<line x1=\"" + number(x1) + "\" y1=\"" + number(y1) + "\" x2=\"" + number(x2) +
         "\" y2=\"" + number(y2) + "\" stroke=\"" + xml_text(colour) + "\"" + extra + "/>\n";
}

constexpr const char* DASHED = " stroke-width=\"1.5\" stroke-dasharray=\"6,4\"";

// Maps the panel's values to pixels inside its plot area, whose top left corner is (left, top).
struct frame {
  double left;
  double top;
  decades y;
  bool zero_row;  // the plot area's foot is the row of exact zeros
  bool log_x;
  decades x_decades;
  linear_axis x_linear;

  double px(double x) const {
    const double at = log_x ? x_decades.place(x) : x_linear.place(x);
    return left + PLOT_WIDTH * at;
  }
  double scale_bottom() const { return top + PLOT_HEIGHT - (zero_row ? ZERO_ROW : 0.0); }
  // A positive value on the scale, zeros on their row, what is not finite in the band above.
  double py(double v) const {
    if (!std::isfinite(v)) return top - OFF_BAND / 2;
    if (v <= 0.0) return top + PLOT_HEIGHT - ZERO_ROW / 2;
    const double at = std::clamp(y.place(v), 0.0, 1.0);
    return scale_bottom() - (scale_bottom() - top) * at;
  }
};

std::string y_ticks(const frame& f) {
  std::string out;
  for (int power = f.y.low; power <= f.y.high; power += f.y.step) {
    const double y = f.py(std::pow(10.0, power));
    out += line(f.left, y, f.left + PLOT_WIDTH, y, TICK_COLOUR);
    out += text_at(f.left - 6, y + 4, power_of_ten(power), "end");
  }
  if (f.zero_row) {
    // The scale stops above the row: a break in the axis, and the row's own label.
    const double y = f.scale_bottom();
    out += line(f.left - 4, y, f.left + PLOT_WIDTH, y, "#000000", " stroke-dasharray=\"2,3\"");
    out += text_at(f.left - 6, f.py(0.0) + 4, "0", "end");
  }
  return out;
}

std::string x_ticks(const frame& f) {
  std::string out;
  const double bottom = f.top + PLOT_HEIGHT;
  const auto tick = [&](double x, const std::string& label) {
    out += line(f.px(x), f.top, f.px(x), bottom, TICK_COLOUR);
    out += text_at(f.px(x), bottom + 16, label, "middle");
  };
  if (f.log_x) {
    for (int power = f.x_decades.low; power <= f.x_decades.high; power += f.x_decades.step)
      tick(std::pow(10.0, power), power_of_ten(power));
    return out;
  }
  const linear_axis& a = f.x_linear;
  const int steps = static_cast<int>(std::lround((a.high - a.low) / a.step));
  for (int k = 0; k < steps + 1; ++k) {
    char label[32];
    std::snprintf(label, sizeof label, "%g", a.low + k * a.step);
    tick(a.low + k * a.step, label);
  }
  return out;
}

std::string dot(double x, double y, double radius, const std::string& colour) {
  return "<circle cx=\"" + number(x) + "\" cy=\"" + number(y) + "\" r=\"" + number(radius) +
         "\" fill=\"" + xml_text(colour) + "\"/>\n";
}

// The outline of a mark centred on the origin.
std::string mark_outline(mark_shape shape) {
  const auto at = [](double dx, double dy) { return number(dx) + "," + number(dy); };
  const double m = MARK;
  switch (shape) {
    case mark_shape::circle:
      return "<circle r=\"" + number(m) + "\"/>";
    case mark_shape::square:
      return "<rect x=\"" + number(-m) + "\" y=\"" + number(-m) + "\" width=\"" + number(2 * m) +
             "\" height=\"" + number(2 * m) + "\"/>";
    case mark_shape::triangle:
      return "<polygon points=\"" + at(0, -m - 1) + " " + at(m + 1, m) + " " + at(-m - 1, m) +
             "\"/>";
    case mark_shape::diamond:
      return "<polygon points=\"" + at(0, -m - 1) + " " + at(m + 1, 0) + " " + at(0, m + 1) + " " +
             at(-m - 1, 0) + "\"/>";
    case mark_shape::cross:
      return "<path d=\"M" + at(-m, -m) + " L" + at(m, m) + " M" + at(-m, m) + " L" + at(m, -m) +
             "\"/>";
    case mark_shape::plus:
      return "<path d=\"M" + at(-m - 1, 0) + " L" + at(m + 1, 0) + " M" + at(0, -m - 1) + " L" +
             at(0, m + 1) + "\"/>";
  }
  return {};
}

// A mark centred on (x, y), drawn in outline so that a point under it still shows; a group of
// its own, whose translation is where it stands.
std::string mark(mark_shape shape, double x, double y, const std::string& colour) {
  return "<g class=\"mark\" transform=\"translate(" + number(x) + "," + number(y) +
         ")\" fill=\"none\" stroke=\"" + xml_text(colour) + "\" stroke-width=\"2\">" +
         mark_outline(shape) + "</g>\n";
}

// A line through each run of neighbouring points on the scale, a dot at each point where they
// are few (and at a point alone, which no line shows), a dot on the zero row for each zero and a
// cross in the band for each value that is not finite.
std::string line_curve_svg(const frame& f, const chart_curve& c) {
  const std::string colour = xml_text(c.colour);
  const std::size_t count = std::min(c.x.size(), c.y.size());
  std::string out;
  std::string points;
  std::size_t run = 0;
  const auto end_run = [&] {
    if (run > 1)
      out += "<polyline fill=\"none\" stroke=\"" + colour +
             "\" stroke-width=\"1.2\" stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
    points.clear();
    run = 0;
  };
  for (std::size_t k = 0; k < count; ++k) {
    const double x = f.px(c.x[k]);
    const double y = f.py(c.y[k]);
    const bool alone =
        (k == 0 || !plottable(c.y[k - 1])) && (k + 1 == count || !plottable(c.y[k + 1]));
    if (!plottable(c.y[k])) {
      end_run();
      if (on_zero_row(c.y[k]))
        out += dot(x, y, POINT + 0.5, c.colour);
      else if (c.off_scale_marked)
        out += mark(mark_shape::cross, x, y, c.colour);
      continue;
    }
    if (run > 0) points += ' ';
    points += number(x) + "," + number(y);
    ++run;
    if (count <= MOST_DOTTED || alone) out += dot(x, y, POINT, c.colour);
  }
  end_run();
  return out;
}

std::string curve_svg(const frame& f, const chart_curve& c) {
  if (!c.marks_only) return line_curve_svg(f, c);
  std::string out;
  for (std::size_t k = 0; k < std::min(c.x.size(), c.y.size()); ++k)
    out += mark(c.shape, f.px(c.x[k]), f.py(c.y[k]), c.colour);
  return out;
}

// The legend's words for a curve: its label and where its zeros and non-finite values went.
std::string curve_legend(const chart_curve& c) {
  std::string text = xml_text(c.label);
  if (c.marks_only) return text;
  const auto zeros = std::count_if(c.y.begin(), c.y.end(), on_zero_row);
  const auto off_scale =
      std::count_if(c.y.begin(), c.y.end(), [](double v) { return !std::isfinite(v); });
  if (zeros > 0)
    text += "; " + std::to_string(zeros) + (zeros == 1 ? " exact zero" : " exact zeros") +
            ", on the row 0";
  if (off_scale > 0 && c.off_scale_marked)
    text += "; " + std::to_string(off_scale) + " not finite, crossed above the plot";
  return text;
}

std::string legend(const chart_panel& p, double left, double top) {
  std::string out;
  double y = top;
  for (const chart_curve& c : p.curves) {
    if (c.marks_only) {
      out += mark(c.shape, left + SAMPLE / 2, y - 4, c.colour);
    } else {
      out += line(left, y - 4, left + SAMPLE, y - 4, c.colour, " stroke-width=\"2\"");
      if (c.y.size() <= MOST_DOTTED) out += dot(left + SAMPLE / 2, y - 4, POINT, c.colour);
    }
    out += text_at(left + SAMPLE + 8, y, curve_legend(c));
    y += LEGEND_ROW;
  }
  for (const chart_level& l : p.levels) {
    out += line(left, y - 4, left + SAMPLE, y - 4, l.colour, DASHED);
    out += text_at(left + SAMPLE + 8, y, xml_text(l.label));
    y += LEGEND_ROW;
  }
  return out;
}

double panel_height(const chart_panel& p) {
  return HEADING + OFF_BAND + PLOT_HEIGHT + X_LABELS +
         LEGEND_ROW * static_cast<double>(p.curves.size() + p.levels.size()) + GAP;
}

bool any_of_values(const chart_panel& p, bool (*test)(double)) {
  for (const chart_curve& c : p.curves)
    if (std::any_of(c.y.begin(), c.y.end(), test)) return true;
  return false;
}

bool any_off_scale_mark(const chart_panel& p) {
  for (const chart_curve& c : p.curves)
    if ((c.marks_only || c.off_scale_marked) &&
        std::any_of(c.y.begin(), c.y.end(), [](double v) { return !std::isfinite(v); }))
      return true;
  return false;
}

std::string panel_svg(const chart_panel& p, double top) {
  std::vector<const std::vector<double>*> ys, xs;
  std::vector<double> level_values;
  for (const chart_curve& c : p.curves) {
    ys.push_back(&c.y);
    xs.push_back(&c.x);
  }
  for (const chart_level& l : p.levels) level_values.push_back(l.y);
  ys.push_back(&level_values);
  const frame f{LEFT,
                top + HEADING + OFF_BAND,
                decades_of(ys, FEWEST_DECADES),
                any_of_values(p, on_zero_row),
                p.log_x,
                p.log_x ? decades_of(xs, 1) : decades{},
                p.log_x ? linear_axis{} : linear_axis_of(xs)};
  const double bottom = f.top + PLOT_HEIGHT;
  std::string out =
      text_at(LEFT, top + 16, xml_text(p.heading), "start", 14, " font-weight=\"bold\"");
  if (any_off_scale_mark(p))
    out += text_at(f.left - 6, f.py(std::nan("")) + 4, xml_text(p.off_scale_label), "end", 10);
  out += y_ticks(f) + x_ticks(f);
  out += "<rect x=\"" + number(LEFT) + "\" y=\"" + number(f.top) + "\" width=\"" +
         number(PLOT_WIDTH) + "\" height=\"" + number(PLOT_HEIGHT) +
         "\" fill=\"none\" stroke=\"#000000\"/>\n";
  for (const chart_level& l : p.levels)
    if (plottable(l.y))
      out += line(LEFT, f.py(l.y), LEFT + PLOT_WIDTH, f.py(l.y), l.colour, DASHED);
  for (const chart_curve& c : p.curves) out += curve_svg(f, c);
  out += text_at(LEFT + PLOT_WIDTH / 2, bottom + 36, xml_text(p.x_label), "middle");
  out += text_at(18, f.top + PLOT_HEIGHT / 2, xml_text(p.y_label), "middle", 12,
                 " transform=\"rotate(-90 18 " + number(f.top + PLOT_HEIGHT / 2) + ")\"");
  out += legend(p, LEFT, bottom + X_LABELS + LEGEND_ROW / 2);
  return out;
}

// The length of the UTF-8 sequence that starts `text`, or 0 where it is not one.
std::size_t utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned least = 0;  // the smallest code point of that length: longer forms are refused
  if (lead >= 0xc2 && lead <= 0xdf)
    length = 2, least = 0x80;
  else if (lead >= 0xe0 && lead <= 0xef)
    length = 3, least = 0x800;
  else if (lead >= 0xf0 && lead <= 0xf4)
    length = 4, least = 0x10000;
  if (length == 0 || text.size() < length) return 0;
  unsigned code = lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(k) & 0x3f);
  }
  const bool surrogate = code >= 0xd800 && code <= 0xdfff;
  return code >= least && code <= 0x10ffff && !surrogate ? length : 0;
}

// The widths of sans-serif glyphs in ems, rounded up: a blank, most of ASCII, its widest letters,
// and any other character (a CJK one is an em).
constexpr double BLANK_EM = 0.34;
constexpr double ASCII_EM = 0.64;
constexpr double WIDE_EM = 1.0;
constexpr double OTHER_EM = 1.0;
constexpr std::string_view WIDE_LETTERS = "ABCDGHKMNOQRUVWXYZmw@%#&+<=>~";

// A title line too wide for the picture, broken at blanks into lines that fit, as far as blanks
// allow.
std::vector<std::string> broken_title(const std::string& text) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  while (title_width(rest) > title_room()) {
    std::size_t blank = rest.rfind(' ');
    while (blank != std::string_view::npos && blank > 0 &&
           title_width(rest.substr(0, blank)) > title_room())
      blank = rest.rfind(' ', blank - 1);
    if (blank == std::string_view::npos || blank == 0) break;
    lines.emplace_back(rest.substr(0, blank));
    rest.remove_prefix(blank + 1);
  }
  lines.emplace_back(rest);
  return lines;
}

}  // namespace

double title_width(std::string_view text) {
  double ems = 0.0;
  for (std::size_t k = 0; k < text.size();) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte >= 0x80) {
      const std::size_t length = utf8_length(text.substr(k));
      // A byte that is not UTF-8 is shown as its \xNN escape.
      ems += length > 0 ? OTHER_EM : 4 * ASCII_EM;
      k += std::max<std::size_t>(length, 1);
      continue;
    }
    ems += byte == ' '                                       ? BLANK_EM
           : WIDE_LETTERS.find(text[k]) != std::string::npos ? WIDE_EM
           : byte < 0x20 || byte == 0x7f                     ? 4 * ASCII_EM
                                                             : ASCII_EM;
    ++k;
  }
  return ems * TITLE_SIZE;
}

double title_room() {
  return WIDTH - 2 * TITLE_MARGIN;
}

std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size();) {
    const auto byte = static_cast<unsigned char>(text[k]);
    if (byte >= 0x80) {
      if (const std::size_t length = utf8_length(text.substr(k)); length > 0) {
        out.append(text.substr(k, length));
        k += length;
        continue;
      }
    }
    ++k;
    switch (byte) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      default:
        break;
    }
    if (byte < 0x20 || byte >= 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

std::string chart_svg(const chart& picture) {
  std::vector<std::string> titles;
  for (const std::string& title : picture.title_lines)
    for (std::string& part : broken_title(title)) titles.push_back(std::move(part));
  double height = GAP + TITLE_LINE * static_cast<double>(titles.size()) + GAP / 2;
  for (const chart_panel& p : picture.panels) height += panel_height(p);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      number(WIDTH) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(WIDTH) + " " +
      number(height) + "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  double top = GAP;
  for (const std::string& title : titles) {
    top += TITLE_LINE;
    out += text_at(WIDTH / 2, top - 4, xml_text(title), "middle", static_cast<int>(TITLE_SIZE));
  }
  top += GAP / 2;
  for (const chart_panel& p : picture.panels) {
    out += panel_svg(p, top);
    top += panel_height(p);
  }
  return out + "</svg>\n";
}

}  // namespace gen_test_system::detail
