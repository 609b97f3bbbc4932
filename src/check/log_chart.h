// Pictures of figures that span many decades: panels stacked one above the other, each with a
// logarithmic y axis, curves drawn as one polyline each and levels as lines across, written as a
// self-contained SVG 1.1 document (no script, no external font or image).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gen_test_system::detail {

// Colours that stay apart for most forms of colour blindness.
inline constexpr const char* CHART_BLUE = "#0072b2";
inline constexpr const char* CHART_ORANGE = "#e69f00";
inline constexpr const char* CHART_RED = "#cc0000";
inline constexpr const char* CHART_GREEN = "#009e73";
inline constexpr const char* CHART_GREY = "#666666";

struct chart_curve {
  std::string label;
  std::string colour;
  std::vector<double> x;
  // An exact zero has no place on a logarithmic axis: it is drawn at the axis floor, a value that
  // is not finite at the top, and the legend counts both.
  std::vector<double> y;
  // A mark at each point and no line, for a few points such as the failures of a sweep.
  bool dots = false;
};

// A value drawn as a horizontal line across the panel, such as a threshold.
struct chart_level {
  std::string label;
  std::string colour;
  double y = 0.0;
};

struct chart_panel {
  std::string heading;
  std::string x_label;
  std::string y_label;
  bool log_x = false;  // ticks at powers of ten on x as well; x must then be positive
  std::vector<chart_curve> curves;
  std::vector<chart_level> levels;
};

struct chart {
  std::vector<std::string> title_lines;  // any bytes: they are escaped
  std::vector<chart_panel> panels;
};

// The chart as an SVG document 800 pixels wide.
std::string chart_svg(const chart& picture);

// `text` as XML character data or an attribute value: markup characters as entities, and bytes
// that XML cannot hold (control bytes, bytes that are not UTF-8) as visible \xNN escapes.
std::string xml_text(std::string_view text);

}  // namespace gen_test_system::detail
