// The picture's drawing: text escaped as XML, one polyline a curve with a point per value, and
// zeros and non-finite values kept on the axis and counted in the legend.
#include "log_chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

using namespace gen_test_system::detail;

namespace {

TEST(log_chart, TextIsEscapedAsXml) {
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {"plain name.txt", "plain name.txt"},
      {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;"},
      {std::string("x\0\x1b\x7f", 4), "x\\x00\\x1b\\x7f"},
      {"\u03ba\u2081 \U0001f600", "\u03ba\u2081 \U0001f600"},   // UTF-8 passes
      {"\xff\xc3(", "\\xff\\xc3("},                             // bytes that are not UTF-8
      {"\xc0\xaf \xed\xa0\x80", "\\xc0\\xaf \\xed\\xa0\\x80"},  // overlong, a surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(xml_text(c.text), c.shown) << c.shown;
}

TEST(log_chart, CurvesAreOnePolylineOfEveryPoint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  chart_curve errors{"errors", CHART_BLUE, {}, {}};
  for (int i = 0; i < 700; ++i) {
    errors.x.push_back(i);
    errors.y.push_back(i % 100 == 0 ? 0.0 : i == 5 ? nan : std::pow(10.0, -(i % 17)));
  }
  chart picture;
  picture.title_lines = {"a <title>"};
  picture.panels.push_back(
      {"heading", "i", "error", false, {errors}, {{"limit", CHART_RED, 1e-3}}});
  const std::string svg = chart_svg(picture);
  const std::vector<std::string> lines = svg_polylines(svg);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 700);
  EXPECT_NE(svg.find("7 exact zeros, drawn at the floor"), std::string::npos);
  EXPECT_NE(svg.find("1 not finite, drawn at the top"), std::string::npos);
  EXPECT_NE(svg.find("a &lt;title&gt;"), std::string::npos);
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_EQ(svg.find("href"), std::string::npos);
  // The axis runs over whole decades, its ticks at each: 10^-16 to 10^0 here.
  EXPECT_NE(svg.find(">10<tspan dy=\"-6\" font-size=\"9\">\u221216</tspan>"), std::string::npos);
  EXPECT_NE(svg.find(">10<tspan dy=\"-6\" font-size=\"9\">0</tspan>"), std::string::npos);
}

}  // namespace
