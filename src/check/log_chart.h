// Pictures of figures that span many decades: panels stacked one above the other, each with a
// logarithmic y axis, curves drawn as lines through their points and levels as lines across,
// written as a self-contained SVG 1.1 document (no script, no external font or image).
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
inline constexpr const char* CHART_PURPLE = "#cc79a7";

// The form of the marks of a curve that is marks alone.
enum class mark_shape { circle, square, triangle, diamond, cross, plus };

struct chart_curve {
  std::string label;
  std::string colour;
  std::vector<double> x;
  // A line joins neighbouring points whose values are positive and finite; anything else breaks
  // it. An exact zero has no place on a logarithmic axis: it is marked on a row of its own below
  // the axis, labelled 0; a value that is not finite is marked in a band above the plot. The
  // legend counts both.
  std::vector<double> y;
  // Marks alone, of this shape, and no line: for a few points such as the failures of a sweep.
  // Their values that are not finite go to the band above the plot, uncounted: the label says
  // what they are.
  bool marks_only = false;
  mark_shape shape = mark_shape::circle;
  // False where another curve marks this one's values that are not finite: they only break its
  // line, and its legend does not count them.
  bool off_scale_marked = true;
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
  // The words of the band above the plot, where the values that are not finite are marked.
  std::string off_scale_label = "not finite";
};

struct chart {
  // Any bytes: they are escaped. A line too long for the width is broken at a blank.
  std::vector<std::string> title_lines;
  std::vector<chart_panel> panels;
};

// The chart as an SVG document 800 pixels wide.
std::string chart_svg(const chart& picture);

// How wide a title line of this text (UTF-8, as shown) is drawn, in pixels, estimated from above,
// and the width a title line may take.
double title_width(std::string_view text);
double title_room();

// `text` as XML character data or an attribute value: markup characters as entities, and bytes
// that XML cannot hold (control bytes, bytes that are not UTF-8) as visible \xNN escapes.
std::string xml_text(std::string_view text);

}  // namespace gen_test_system::detail
