// A sweep's rows for eyes: the forward error ratio and the scaled residual against the order, each
// with its threshold, and the error beside kappa_1 eps, where a backward-stable solver's lands.
#include <cstdio>
#include <limits>
#include <new>

#include "gen_test_system/sweep.h"
#include "library_support.h"
#include "log_chart.h"
#include "system_check.h"

namespace gen_test_system {

namespace {

// A FAILED order with no answer has no figure: its mark goes to the top of the axis.
constexpr double NO_FIGURE = std::numeric_limits<double>::infinity();

struct figure_series {
  const char* heading;
  const char* y_label;
  double threshold;
  double score::*value;
};

// One figure's panel: its curve over the solved orders, the threshold, a mark at each FAILED one.
chart_panel figure_panel(const std::vector<sweep_row>& rows, const figure_series& series) {
  chart_curve values{series.y_label, CHART_BLUE, {}, {}};
  chart_curve failed{"FAILED orders", CHART_RED, {}, {}, true};
  for (const sweep_row& row : rows) {
    const double y = row.solved ? row.figures.*series.value : NO_FIGURE;
    if (row.solved) values.x.push_back(row.order), values.y.push_back(y);
    if (!row.passed()) failed.x.push_back(row.order), failed.y.push_back(y);
  }
  chart_panel panel{series.heading, "order", series.y_label, false, {values}, {}};
  if (!failed.x.empty()) panel.curves.push_back(failed);
  char level[64];
  std::snprintf(level, sizeof level, "threshold %g", series.threshold);
  panel.levels.push_back({level, CHART_RED, series.threshold});
  return panel;
}

chart_panel error_panel(const std::vector<sweep_row>& rows) {
  chart_curve error{"||x^ - x||inf / ||x||inf", CHART_BLUE, {}, {}};
  chart_curve reach{"\u03ba\u2081\u00b7\u03b5", CHART_GREY, {}, {}};
  for (const sweep_row& row : rows) {
    reach.x.push_back(row.order), reach.y.push_back(row.condition * detail::EPSILON);
    if (row.solved) error.x.push_back(row.order), error.y.push_back(row.figures.relative_error);
  }
  return {"relative error, and \u03ba\u2081\u00b7\u03b5 where a backward-stable solver lands",
          "order",
          "relative error",
          false,
          {error, reach},
          {}};
}

}  // namespace

std::string sweep_svg(const std::vector<sweep_row>& rows, const std::string& name) try {
  const sweep_summary summary = summarize(rows);
  chart picture;
  char line[160];
  std::snprintf(line, sizeof line, "%zu orders, %d FAILED", rows.size(), summary.failed);
  picture.title_lines.push_back(name.empty() ? line : name + ": " + line);
  if (summary.worst_order != 0) {
    std::snprintf(line, sizeof line, "worst forward error ratio %.6g at order %d",
                  summary.worst_ratio, summary.worst_order);
    picture.title_lines.emplace_back(line);
  }
  picture.panels.push_back(
      figure_panel(rows, {"forward error ratio", "forward error ratio",
                          gen_test_system::FORWARD_ERROR_THRESHOLD, &score::forward_error_ratio}));
  picture.panels.push_back(
      figure_panel(rows, {"scaled residual", "scaled residual", gen_test_system::RESIDUAL_THRESHOLD,
                          &score::scaled_residual}));
  picture.panels.push_back(error_panel(rows));
  return chart_svg(picture);
} catch (const std::bad_alloc&) {
  return "";
}

}  // namespace gen_test_system
