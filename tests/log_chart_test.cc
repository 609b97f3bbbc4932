// The pictures: text escaped as XML, and a table of the answers and sweeps that a picture could
// show falsely (failed orders, exact answers, answers of NaN, long and empty names), each drawn,
// rendered by rsvg-convert and checked for what it must not pretend.
#include "log_chart.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <regex>
#include <stdexcept>

#include "gen_test_system/sweep.h"
#include "test_support.h"

namespace gts = gen_test_system;
using namespace gen_test_system::detail;
namespace fs = std::filesystem;

namespace {

constexpr double NAN_VALUE = std::numeric_limits<double>::quiet_NaN();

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

// ---- What a drawn picture holds, read back from its text ----

struct point {
  double x;
  double y;
};

std::vector<double> numbers_in(const std::string& text) {
  std::vector<double> found;
  static const std::regex number(R"(-?[0-9]+(\.[0-9]+)?)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number);
       it != std::sregex_iterator(); ++it)
    found.push_back(std::stod(it->str()));
  return found;
}

// Every polyline's points.
std::vector<std::vector<point>> lines_of(const std::string& svg) {
  std::vector<std::vector<point>> lines;
  for (const std::string& points : svg_polylines(svg)) {
    const std::vector<double> v = numbers_in(points);
    lines.emplace_back();
    for (std::size_t k = 0; k + 1 < v.size(); k += 2) lines.back().push_back({v[k], v[k + 1]});
  }
  return lines;
}

// Where every mark stands.
std::vector<point> marks_of(const std::string& svg) {
  std::vector<point> marks;
  static const std::regex mark(R"(class="mark" transform="translate\(([-0-9.]+),([-0-9.]+)\))");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), mark); it != std::sregex_iterator();
       ++it)
    marks.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
  return marks;
}

// The heights of the threshold lines (dashed, across the plot) and of the plots' frames.
std::vector<double> heights_of(const std::string& svg, const std::regex& element) {
  std::vector<double> found;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element);
       it != std::sregex_iterator(); ++it)
    found.push_back(std::stod((*it)[1]));
  return found;
}
std::vector<double> level_heights(const std::string& svg) {
  static const std::regex level(
      R"re(<line x1="80.00" y1="([0-9.]+)" x2="776.00" y2="[0-9.]+" stroke="[^"]+" stroke-width="1.5" stroke-dasharray="6,4")re");
  return heights_of(svg, level);
}
std::vector<double> frame_tops(const std::string& svg) {
  static const std::regex frame(R"re(<rect x="80.00" y="([0-9.]+)" width="696.00")re");
  return heights_of(svg, frame);
}
// The dots on the rows of exact zeros: the heights of the "0" labels, less the baseline's 4.
std::vector<double> zero_rows(const std::string& svg) {
  static const std::regex label(R"re(<text x="74.00" y="([0-9.]+)"[^>]*>0</text>)re");
  std::vector<double> rows = heights_of(svg, label);
  for (double& y : rows) y -= 4;
  return rows;
}

// The first title line's text.
std::string first_title(const std::string& svg) {
  static const std::regex title(R"re(<text x="400.00" y="[0-9.]+"[^>]*>([^<]*)</text>)re");
  std::smatch m;
  return std::regex_search(svg, m, title) ? m[1].str() : "";
}

// ---- The cases ----

struct picture_case {
  std::string name;
  std::function<std::string()> draw;
  // The facts this picture must show; `svg` is its text.
  std::function<void(const std::string& svg)> check;
};

gts::sweep_row passed_row(int order, double figure) {
  gts::sweep_row row;
  row.order = order;
  row.condition = 1e6;
  row.solved = true;
  row.figures = {figure, figure, figure, figure, true, true, -1, true, false};
  return row;
}

gts::error solver_failure(gts::failure_cause cause) {
  gts::error e{gts::error::kind::solution, "the solver failed", 0};
  e.cause = cause;
  return e;
}

// Orders 100 to 111 swept by a solver that fails every other one, each time another way: three
// say their cause, as sweep_test_system's do; a short answer, an answer of NaN and a throw are
// found by the sweep. Then one more order PASSED on the residual alone.
std::vector<gts::sweep_row> sweep_with_each_failure() {
  using gts::failure_cause;
  const auto solve = [](const gts::test_system& s, std::vector<double>& x) -> gts::error {
    if (gts::error e = gts::reference_solution(s, x)) return e;
    switch (s.order) {
      case 101:
        return solver_failure(failure_cause::exit_status);
      case 103:
        return solver_failure(failure_cause::signal);
      case 105:
        return solver_failure(failure_cause::time_limit);
      case 107:
        x.pop_back();
        break;
      case 109:
        x.assign(x.size(), NAN_VALUE);
        break;
      case 111:
        throw std::runtime_error("no factor");
      default:
        break;
    }
    return {};
  };
  std::vector<gts::sweep_row> rows;
  const gts::error e =
      gts::sweep({100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111}, solve, rows);
  EXPECT_FALSE(e) << e.message;
  std::string json;
  EXPECT_FALSE(gts::sweep_json(rows, json));
  for (const char* key :
       {"exit_status", "signal", "time_limit", "unreadable_answer", "not_finite", "solver_error"})
    EXPECT_NE(json.find(std::string("\"failure_cause\": \"") + key + "\""), std::string::npos)
        << key;
  // A row from the C interface, which does not carry the cause: it is still marked.
  rows.back().cause = failure_cause::none;
  gts::sweep_row unjudged = rows.front();
  unjudged.order = 112;
  unjudged.figures.forward_error_judged = false;
  rows.push_back(unjudged);
  return rows;
}

std::string sweep_picture(const std::vector<gts::sweep_row>& rows) {
  std::string svg;
  const gts::error e = gts::sweep_svg(rows, svg);
  EXPECT_FALSE(e) << e.message;
  return svg;
}

std::string check_picture(const std::string& name,
                          const std::function<void(std::vector<double>&)>& answer) {
  static const gts::test_system system = made(CHECKED_ORDER);
  std::vector<double> x = system.x;
  answer(x);
  gts::check_findings f;
  f.system_name = name;
  f.system = &system;
  f.solution = &x;
  std::string svg;
  const gts::error e = gts::svg_picture(f, svg);
  EXPECT_FALSE(e) << e.message;
  return svg;
}

// No segment of a line passes over an order: each joins neighbours, one step apart, and each
// order left out has a mark in each panel.
void failed_orders_are_gaps_with_marks(const std::string& svg) {
  const std::vector<std::vector<point>> lines = lines_of(svg);
  double step = std::numeric_limits<double>::infinity();
  for (const auto& l : lines)
    for (std::size_t k = 1; k < l.size(); ++k) step = std::min(step, l[k].x - l[k - 1].x);
  for (const auto& l : lines)
    for (std::size_t k = 1; k < l.size(); ++k)
      EXPECT_NEAR(l[k].x - l[k - 1].x, step, 0.02) << "a segment passes over an order";
  const std::vector<point> marks = marks_of(svg);
  const double first = 80.0;  // the axis starts at order 100, the first
  for (int k = 0; k < 6; ++k) {
    const double x = first + step * (1 + 2 * k);
    const auto at = std::count_if(marks.begin(), marks.end(),
                                  [&](const point& p) { return std::abs(p.x - x) < 0.02; });
    EXPECT_EQ(at, 3) << "order " << 101 + 2 * k << " has a mark in each of the three panels";
  }
  for (const char* legend :
       {"FAILED, a non-zero exit: 1", "FAILED, killed by a signal: 1",
        "FAILED, past the time bound: 1", "FAILED, a short or unreadable answer: 1",
        "FAILED, an answer not finite: 1", "FAILED, a solver error or exception: 1"})
    EXPECT_NE(svg.find(legend), std::string::npos) << legend;
  EXPECT_EQ(svg.find("not finite, crossed"), std::string::npos) << "a failure counted twice";
  EXPECT_NE(svg.find("NOT JUDGED (30\u00b73\u00b7\u03ba\u2081\u00b7u \u2265 1), PASSED on the "
                     "residual alone: 1"),
            std::string::npos);
}

// Exact zeros sit on their labelled row, below every threshold line, and the axis over them spans
// decades enough that the threshold does not stand just above them.
void zeros_below_every_threshold(const std::string& svg) {
  const std::vector<double> rows = zero_rows(svg);
  const std::vector<double> levels = level_heights(svg);
  ASSERT_FALSE(rows.empty()) << "no row of exact zeros";
  ASSERT_FALSE(levels.empty());
  for (const double level : levels) {
    // The row of the level's own panel: the first below it.
    double row = std::numeric_limits<double>::infinity();
    for (const double r : rows)
      if (r > level) row = std::min(row, r);
    EXPECT_LT(level + 50, row) << "a threshold just above the zeros, or below them";
  }
  EXPECT_NE(svg.find("exact zeros, on the row 0"), std::string::npos);
}

// Components that are not finite are crosses in the band above the frame, and no line.
void non_finite_above_the_frame(const std::string& svg, std::size_t crossed, bool any_line) {
  const std::vector<double> tops = frame_tops(svg);
  const std::vector<point> marks = marks_of(svg);
  ASSERT_EQ(tops.size(), 2u);
  for (const double top : tops) {
    const auto above = std::count_if(marks.begin(), marks.end(), [&](const point& p) {
      return p.y < top - 6 && p.y > top - 30;
    });
    EXPECT_EQ(static_cast<std::size_t>(above), crossed) << "in the band above the frame at " << top;
  }
  EXPECT_NE(svg.find(std::to_string(crossed) + " not finite, crossed above the plot"),
            std::string::npos);
  // The reference's lines are always there; the answer's only where it has finite values.
  EXPECT_EQ(svg.find("#0072b2\" stroke-width=\"1.2\"") != std::string::npos, any_line);
}

void title_fits(const std::string& svg, const std::string& begins) {
  const std::string title = first_title(svg);
  EXPECT_EQ(title.rfind(begins, 0), 0u) << title;
  EXPECT_LE(title_width(title), title_room()) << title;
  EXPECT_NE(title.find("order 100, \u03ba\u2081 = 2.121190e+06"), std::string::npos) << title;
}

const std::string LONG_NAME = "/data/" + std::string(200, 'W') + "/systems/system100.txt";

const picture_case PICTURE_CASES[] = {
    {"SweepWithEachFailure", [] { return sweep_picture(sweep_with_each_failure()); },
     failed_orders_are_gaps_with_marks},
    {"SweepOfExactAnswers",
     [] {
       std::vector<gts::sweep_row> rows;
       for (int order = 100; order < 110; ++order) rows.push_back(passed_row(order, 0.0));
       return sweep_picture(rows);
     },
     zeros_below_every_threshold},
    {"ExactAnswer", [] { return check_picture("system100.txt", [](std::vector<double>&) {}); },
     zeros_below_every_threshold},
    {"AllNotANumber",
     [] {
       return check_picture("system100.txt",
                            [](std::vector<double>& x) { x.assign(x.size(), NAN_VALUE); });
     },
     [](const std::string& svg) { non_finite_above_the_frame(svg, CHECKED_ORDER, false); }},
    {"ThreeNotANumber",
     [] {
       return check_picture("system100.txt", [](std::vector<double>& x) {
         for (const int i : {3, 50, 51}) x[static_cast<std::size_t>(i)] = NAN_VALUE;
       });
     },
     // A NaN component makes every residual NaN; its errors are crosses, the rest a line.
     [](const std::string& svg) {
       EXPECT_NE(svg.find("3 not finite, crossed above the plot"), std::string::npos);
       for (const auto& l : lines_of(svg))
         for (const point& p : l) EXPECT_GT(p.y, frame_tops(svg)[0]);
     }},
    {"LongName", [] { return check_picture(LONG_NAME, [](std::vector<double>&) {}); },
     [](const std::string& svg) {
       title_fits(svg, "/data/WWW");
       const std::string title = first_title(svg);
       EXPECT_NE(title.find("WWW\u2026"), std::string::npos) << title;
       EXPECT_NE(title.find("/system100.txt: order"), std::string::npos) << title;
     }},
    {"EmptyName", [] { return check_picture("", [](std::vector<double>&) {}); },
     [](const std::string& svg) { title_fits(svg, "order 100"); }},
};

class pictures : public testing::TestWithParam<picture_case> {};

void PrintTo(const picture_case& c, std::ostream* out) {
  *out << c.name;
}

// Each picture shows its point, parses, renders, and draws no title past its edges.
TEST_P(pictures, ShowNothingFalse) {
  const picture_case& c = GetParam();
  const std::string svg = c.draw();
  c.check(svg);
  temp_dir dir;
  write_file(dir.path() / "picture.svg", svg);
  const std::string missing = expect_svg_renders(dir.path(), "picture.svg");
  if (!missing.empty()) GTEST_SKIP() << missing;
  ASSERT_EQ(
      run_program("/bin/sh", {"-c", "rsvg-convert -w 800 picture.svg -o wide.png"}, "", dir.path())
          .status,
      0);
  const run_result ink = run_program(
      PYTHON, {(fs::path(TESTS_DIR) / "png_colours.py").string(), "wide.png", "--ink", "0", "60"},
      "", dir.path());
  ASSERT_EQ(ink.status, 0) << ink.err;
  const std::vector<double> columns = numbers_in(ink.out);
  ASSERT_EQ(columns.size(), 2u) << ink.out;
  EXPECT_GT(columns[0], 2) << "the title runs past the left edge";
  EXPECT_LT(columns[1], 797) << "the title runs past the right edge";
  // GTS_KEEP_PICTURES names a folder to keep the renderings in, for eyes to judge them too.
  if (const char* keep = std::getenv("GTS_KEEP_PICTURES"); keep != nullptr)
    fs::copy_file(dir.path() / "wide.png", fs::path(keep) / (c.name + ".png"),
                  fs::copy_options::overwrite_existing);
}

INSTANTIATE_TEST_SUITE_P(Table, pictures, testing::ValuesIn(PICTURE_CASES),
                         [](const testing::TestParamInfo<picture_case>& info) {
                           return info.param.name;
                         });

}  // namespace
