// Each panel is laid out top to bottom: its heading, the plot area with its axes, the x labels,
// then the legend, one row an entry. A value maps to the plot area through the logarithm of the
// decades its axis spans; the axis runs over whole decades, so that its ends are ticks.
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
constexpr double TITLE_LINE = 20;
constexpr double HEADING = 26;
constexpr double X_LABELS = 44;  // the x ticks' labels and the x axis' label under the plot
constexpr double LEGEND_ROW = 18;
constexpr double GAP = 16;     // between panels, and below the last
constexpr double SAMPLE = 28;  // the length of a line in the legend
// More ticks than this on an axis crowd their labels: then only every k-th decade has one.
constexpr int MOST_TICKS = 10;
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

// The whole decades [10^low, 10^high] that hold every positive finite value given, or 1 to 10.
struct decades {
  int low = 0;
  int high = 1;
  int step = 1;  // between ticks; both ends are multiples of it

  void widen(int power_low, int power_high, bool& any) {
    low = any ? std::min(low, power_low) : power_low;
    high = any ? std::max(high, power_high) : power_high;
    any = true;
  }
  // Where v lies between the ends, from 0 to 1.
  double place(double v) const { return (std::log10(v) - low) / (high - low); }
};

decades decades_of(const std::vector<const std::vector<double>*>& values, bool leave_room_below) {
  decades d;
  bool any = false;
  double smallest = std::numeric_limits<double>::infinity();
  for (const std::vector<double>* list : values)
    for (const double v : *list)
      if (plottable(v)) {
        const double power = std::log10(v);
        d.widen(static_cast<int>(std::floor(power)), static_cast<int>(std::ceil(power)), any);
        smallest = std::min(smallest, v);
      }
  // A value on the floor would be taken for an exact zero: the floor goes a decade lower.
  if (any && leave_room_below && std::log10(smallest) - d.low < 0.1) --d.low;
  if (d.high <= d.low) d.high = d.low + 1;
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
  bool log_x;
  decades x_decades;
  linear_axis x_linear;

  double px(double x) const {
    const double at = log_x ? x_decades.place(x) : x_linear.place(x);
    return left + PLOT_WIDTH * at;
  }
  // Zeros (and anything below the floor) at the floor, what is not finite at the top.
  double py(double v) const {
    double at = 0.0;
    if (std::isnan(v) || v == std::numeric_limits<double>::infinity())
      at = 1.0;
    else if (v > 0.0)
      at = std::clamp(y.place(v), 0.0, 1.0);
    return top + PLOT_HEIGHT * (1.0 - at);
  }
};

std::string y_ticks(const frame& f) {
  std::string out;
  for (int power = f.y.low; power <= f.y.high; power += f.y.step) {
    const double y = f.py(std::pow(10.0, power));
    out += line(f.left, y, f.left + PLOT_WIDTH, y, TICK_COLOUR);
    out += text_at(f.left - 6, y + 4, power_of_ten(power), "end");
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
  for (int k = 0; k <= steps; ++k) {
    char label[32];
    std::snprintf(label, sizeof label, "%g", a.low + k * a.step);
    tick(a.low + k * a.step, label);
  }
  return out;
}

std::string curve_svg(const frame& f, const chart_curve& c) {
  const std::string colour = xml_text(c.colour);
  const std::size_t count = std::min(c.x.size(), c.y.size());
  if (c.dots) {
    std::string out;
    for (std::size_t k = 0; k < count; ++k)
      out += "<circle cx=\"" + number(f.px(c.x[k])) + "\" cy=\"" + number(f.py(c.y[k])) +
             "\" r=\"4\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"2\"/>\n";
    return out;
  }
  std::string points;
  points.reserve(count * 16);
  for (std::size_t k = 0; k < count; ++k) {
    if (k > 0) points += ' ';
    points += number(f.px(c.x[k])) + "," + number(f.py(c.y[k]));
  }
  return "<polyline fill=\"none\" stroke=\"" + colour +
         "\" stroke-width=\"1.2\" stroke-linejoin=\"round\" points=\"" + points + "\"/>\n";
}

// The legend's words for a curve: its label and where its zeros and non-finite values went.
std::string curve_legend(const chart_curve& c) {
  const auto zeros = std::count(c.y.begin(), c.y.end(), 0.0);
  const auto off_scale = std::count_if(c.y.begin(), c.y.end(),
                                       [](double v) { return std::isnan(v) || std::isinf(v); });
  std::string text = xml_text(c.label);
  if (zeros > 0)
    text += "; " + std::to_string(zeros) + (zeros == 1 ? " exact zero" : " exact zeros") +
            ", drawn at the floor";
  if (off_scale > 0) text += "; " + std::to_string(off_scale) + " not finite, drawn at the top";
  return text;
}

std::string legend(const chart_panel& p, double left, double top) {
  std::string out;
  double y = top;
  for (const chart_curve& c : p.curves) {
    if (c.dots)
      out += "<circle cx=\"" + number(left + SAMPLE / 2) + "\" cy=\"" + number(y - 4) +
             "\" r=\"4\" fill=\"none\" stroke=\"" + xml_text(c.colour) +
             "\" stroke-width=\"2\"/>\n";
    else
      out += line(left, y - 4, left + SAMPLE, y - 4, c.colour, " stroke-width=\"2\"");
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
  return HEADING + PLOT_HEIGHT + X_LABELS +
         LEGEND_ROW * static_cast<double>(p.curves.size() + p.levels.size()) + GAP;
}

std::string panel_svg(const chart_panel& p, double top) {
  std::vector<const std::vector<double>*> ys, xs;
  std::vector<double> level_values;
  bool zeros = false;
  for (const chart_curve& c : p.curves) {
    ys.push_back(&c.y);
    xs.push_back(&c.x);
    zeros = zeros || std::count(c.y.begin(), c.y.end(), 0.0) > 0;
  }
  for (const chart_level& l : p.levels) level_values.push_back(l.y);
  ys.push_back(&level_values);
  const frame f{LEFT,
                top + HEADING,
                decades_of(ys, zeros),
                p.log_x,
                p.log_x ? decades_of(xs, false) : decades{},
                p.log_x ? linear_axis{} : linear_axis_of(xs)};
  const double bottom = f.top + PLOT_HEIGHT;
  std::string out =
      text_at(LEFT, top + 16, xml_text(p.heading), "start", 14, " font-weight=\"bold\"");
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

}  // namespace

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
  double height = GAP + TITLE_LINE * static_cast<double>(picture.title_lines.size()) + GAP / 2;
  for (const chart_panel& p : picture.panels) height += panel_height(p);
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
      number(WIDTH) + "\" height=\"" + number(height) + "\" viewBox=\"0 0 " + number(WIDTH) + " " +
      number(height) + "\">\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  double top = GAP;
  for (const std::string& title : picture.title_lines) {
    top += TITLE_LINE;
    out += text_at(WIDTH / 2, top - 4, xml_text(title), "middle", 15);
  }
  top += GAP / 2;
  for (const chart_panel& p : picture.panels) {
    out += panel_svg(p, top);
    top += panel_height(p);
  }
  return out + "</svg>\n";
}

}  // namespace gen_test_system::detail
