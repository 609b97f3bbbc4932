// A sweep's rows for scripts and for eyes: as JSON, an answer's figures in the checker's keys; as a
// picture, the forward error ratio and the scaled residual against the order, each with its
// threshold, and the error beside kappa_1 eps, where a backward-stable solver's lands.
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "gen_test_system/sweep.h"
#include "json_report.h"
#include "library_support.h"
#include "log_chart.h"
#include "system_check.h"

namespace gen_test_system {

using json = nlohmann::ordered_json;

// The rows' figures and charts are formed with the checker's internals; only the two calls below
// are the public layer.
namespace detail {
namespace {

// A FAILED order with no answer has no figure: its mark goes to the top of the axis.
constexpr double NO_FIGURE = std::numeric_limits<double>::infinity();

struct figure_series {
  const char* heading;
  const char* y_label;
  double threshold;
  double score::*value;
};

// Rows of one order at several conditions are drawn against the condition asked, on a
// logarithmic axis; others against the order.
bool by_condition(const std::vector<sweep_row>& rows) {
  for (const sweep_row& row : rows)
    if (row.options.condition <= 0.0 || row.order != rows.front().order) return false;
  return rows.size() > 1;
}

double x_of(const sweep_row& row, bool conditions) {
  return conditions ? row.options.condition : row.order;
}

const char* x_label(bool conditions) {
  return conditions ? "κ asked" : "order";
}

// One figure's panel: its curve over the solved orders, the threshold, a mark at each FAILED one.
chart_panel figure_panel(const std::vector<sweep_row>& rows, const figure_series& series) {
  chart_curve values{series.y_label, CHART_BLUE, {}, {}};
  chart_curve failed{"FAILED orders", CHART_RED, {}, {}, true};
  const bool conditions = by_condition(rows);
  for (const sweep_row& row : rows) {
    const double order = x_of(row, conditions);
    double y = NO_FIGURE;
    if (row.solved) {
      y = row.figures.*series.value;
      values.x.push_back(order);
      values.y.push_back(y);
    }
    if (!row.passed()) failed.x.push_back(order), failed.y.push_back(y);
  }
  chart_panel panel{series.heading, x_label(conditions), series.y_label, conditions, {values}, {}};
  if (!failed.x.empty()) panel.curves.push_back(failed);
  char level[64];
  std::snprintf(level, sizeof level, "threshold %g", series.threshold);
  panel.levels.push_back({level, CHART_RED, series.threshold});
  return panel;
}

chart_panel error_panel(const std::vector<sweep_row>& rows) {
  chart_curve error{"\u2016x\u0302 \u2212 x\u2016\u221e / \u2016x\u2016\u221e", CHART_BLUE, {}, {}};
  const bool conditions = by_condition(rows);
  // Against the condition asked, the line is kappa u itself, which a backward-stable solver
  // follows.
  chart_curve reach{conditions ? "\u03ba\u00b7u" : "\u03ba\u2081\u00b7\u03b5", CHART_GREY, {}, {}};
  for (const sweep_row& row : rows) {
    const double x = x_of(row, conditions);
    const double kappa = conditions ? row.options.condition : row.condition;
    reach.x.push_back(x), reach.y.push_back(kappa * unit_roundoff(row.options));
    if (row.solved) error.x.push_back(x), error.y.push_back(row.figures.relative_error);
  }
  return {conditions
              ? "relative error against \u03ba, and \u03ba\u00b7u, which a backward-stable solver "
                "follows"
              : "relative error, and \u03ba\u2081\u00b7\u03b5 where a backward-stable solver lands",
          x_label(conditions),
          "relative error",
          conditions,
          {error, reach},
          {}};
}

json row_json(const sweep_row& row) {
  json out = {{"order", row.order},
              {"condition_number", row.condition},
              {"system", system_json(row.options)},
              {"seconds", row.seconds},
              {"failure", nullptr},
              {"solution", nullptr},
              {"passed", row.passed()},
              {"verdict", row.solved ? verdict_text(row.figures) : "FAILED: " + row.failure}};
  if (row.solved)
    out["solution"] = figures_json(row.figures);
  else
    out["failure"] = row.failure;
  return out;
}

json summary_json(const std::vector<sweep_row>& rows) {
  const sweep_summary summary = summarize(rows);
  const bool scored = summary.worst_order != 0;
  return {
      {"orders_run", rows.size()},
      {"failed", summary.failed},
      {"worst_forward_error_ratio",
       scored && std::isfinite(summary.worst_ratio) ? json(summary.worst_ratio) : json(nullptr)},
      {"worst_order", scored ? json(summary.worst_order) : json(nullptr)},
      {"passed", summary.passed()}};
}

}  // namespace
}  // namespace detail

error sweep_json(const std::vector<sweep_row>& rows, std::string& text) try {
  json report = {{"version", version()}, {"orders", json::array()}};
  for (const sweep_row& row : rows) report["orders"].push_back(detail::row_json(row));
  report["summary"] = detail::summary_json(rows);
  text = detail::json_text(report);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("form the sweep's JSON");
}

error sweep_svg(const std::vector<sweep_row>& rows, std::string& svg) try {
  const sweep_summary summary = summarize(rows);
  detail::chart picture;
  char line[160];
  std::snprintf(line, sizeof line, "sweep_test_system: %zu orders, %d FAILED", rows.size(),
                summary.failed);
  picture.title_lines.emplace_back(line);
  if (summary.worst_order != 0) {
    std::snprintf(line, sizeof line, "worst forward error ratio %.6g at order %d",
                  summary.worst_ratio, summary.worst_order);
    picture.title_lines.emplace_back(line);
  }
  picture.panels.push_back(detail::figure_panel(
      rows, {"forward error ratio", "forward error ratio", gen_test_system::FORWARD_ERROR_THRESHOLD,
             &score::forward_error_ratio}));
  picture.panels.push_back(
      detail::figure_panel(rows, {"scaled residual", "scaled residual",
                                  gen_test_system::RESIDUAL_THRESHOLD, &score::scaled_residual}));
  picture.panels.push_back(detail::error_panel(rows));
  svg = detail::chart_svg(picture);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("draw the sweep");
}

}  // namespace gen_test_system
