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
#include "verdict_words.h"

namespace gen_test_system {

using json = nlohmann::ordered_json;

// The rows' figures and charts are formed with the checker's internals; only the two calls below
// are the public layer.
namespace detail {
namespace {

// A FAILED order with no figure has no place on the axis: its mark goes to the band above it.
constexpr double NO_FIGURE = std::numeric_limits<double>::quiet_NaN();

// Each cause of a FAILED order with no figure: its key in the JSON, the legend's words and the
// form of its mark.
struct cause_words {
  failure_cause cause;
  const char* key;
  const char* words;
  mark_shape shape;
};

constexpr cause_words CAUSES[] = {
    {failure_cause::exit_status, "exit_status", "a non-zero exit", mark_shape::cross},
    {failure_cause::signal, "signal", "killed by a signal", mark_shape::plus},
    {failure_cause::time_limit, "time_limit", "past the time bound", mark_shape::square},
    {failure_cause::unreadable_answer, "unreadable_answer", "a short or unreadable answer",
     mark_shape::triangle},
    {failure_cause::not_finite, "not_finite", "an answer not finite", mark_shape::diamond},
    {failure_cause::solver_error, "solver_error", "a solver error or exception",
     mark_shape::circle},
};

const cause_words* words_of(failure_cause cause) {
  for (const cause_words& c : CAUSES)
    if (c.cause == cause) return &c;
  return nullptr;
}

// The JSON's word for why a row has no figures, or null.
json cause_key(const sweep_row& row) {
  const cause_words* words = words_of(cause_of(row));
  return words != nullptr ? json(words->key) : json(nullptr);
}

// The figure a row shows, where it has one that the axis can hold.
double shown_figure(const sweep_row& row, double score::*value) {
  return cause_of(row) == failure_cause::none ? row.figures.*value : NO_FIGURE;
}

// The legend's row of a kind of mark, with its count.
std::string counted(const std::string& words, std::size_t count) {
  return words + ": " + std::to_string(count);
}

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
  return conditions ? "\u03ba asked" : "order";
}

// A mark for each FAILED order with no figure, one curve a cause, in the band above the plot.
void add_cause_marks(const std::vector<sweep_row>& rows, bool conditions, chart_panel& panel) {
  for (const cause_words& c : CAUSES) {
    chart_curve marks{"", CHART_RED, {}, {}, true, c.shape};
    for (const sweep_row& row : rows)
      if (cause_of(row) == c.cause)
        marks.x.push_back(x_of(row, conditions)), marks.y.push_back(NO_FIGURE);
    if (marks.x.empty()) continue;
    marks.label = counted(std::string(detail::FAILED_WORD) + ", " + c.words, marks.x.size());
    panel.curves.push_back(std::move(marks));
  }
}

struct figure_series {
  const char* heading;
  const char* y_label;
  double threshold;
  double score::*value;
  bool judged_alone;  // the forward error ratio, which may be NOT JUDGED
};

// One figure's panel: its line over the rows with a figure, broken at the others; a mark at
// each FAILED row, at its figure or, with none, in the band by its cause; the threshold.
chart_panel figure_panel(const std::vector<sweep_row>& rows, const figure_series& series) {
  const bool conditions = by_condition(rows);
  chart_curve values{series.y_label, CHART_BLUE, {}, {}};
  values.off_scale_marked = false;
  chart_curve over{"", CHART_RED, {}, {}, true, mark_shape::circle};
  chart_curve unjudged{"", CHART_PURPLE, {}, {}, true, mark_shape::diamond};
  for (const sweep_row& row : rows) {
    const double x = x_of(row, conditions);
    const double y = shown_figure(row, series.value);
    values.x.push_back(x), values.y.push_back(y);
    if (std::isnan(y)) continue;
    if (!row.passed()) over.x.push_back(x), over.y.push_back(y);
    if (series.judged_alone && row.passed() && !row.figures.forward_error_judged)
      unjudged.x.push_back(x), unjudged.y.push_back(y);
  }
  chart_panel panel{series.heading, x_label(conditions), series.y_label, conditions, {values}, {},
                    "no figure"};
  if (!over.x.empty()) {
    over.label = counted(std::string(detail::FAILED_WORD) + ", a figure not below a threshold",
                         over.x.size());
    panel.curves.push_back(std::move(over));
  }
  if (!unjudged.x.empty()) {
    char words[128];
    std::snprintf(words, sizeof words,
                  "%s (%g\u00b7%g\u00b7\u03ba\u2081\u00b7u \u2265 1), PASSED on the "
                  "residual alone",
                  detail::NOT_JUDGED_WORD, FORWARD_ERROR_THRESHOLD, CONDITION_MARGIN);
    unjudged.label = counted(words, unjudged.x.size());
    panel.curves.push_back(std::move(unjudged));
  }
  add_cause_marks(rows, conditions, panel);
  char level[64];
  std::snprintf(level, sizeof level, "threshold %g", series.threshold);
  panel.levels.push_back({level, CHART_RED, series.threshold});
  return panel;
}

chart_panel error_panel(const std::vector<sweep_row>& rows) {
  chart_curve error{"\u2016x\u0302 \u2212 x\u2016\u221e / \u2016x\u2016\u221e", CHART_BLUE, {}, {}};
  error.off_scale_marked = false;
  const bool conditions = by_condition(rows);
  // Against the condition asked, the line is kappa u itself, which a backward-stable solver
  // follows.
  chart_curve reach{conditions ? "\u03ba\u00b7u" : "\u03ba\u2081\u00b7u", CHART_GREY, {}, {}};
  for (const sweep_row& row : rows) {
    const double x = x_of(row, conditions);
    const double kappa = conditions ? row.options.condition : row.condition;
    reach.x.push_back(x), reach.y.push_back(kappa * unit_roundoff(row.options));
    error.x.push_back(x), error.y.push_back(shown_figure(row, &score::relative_error));
  }
  chart_panel panel{
      conditions ? "relative error against \u03ba, and \u03ba\u00b7u, which a backward-stable "
                   "solver follows"
                 : "relative error, and \u03ba\u2081\u00b7u where a backward-stable solver lands",
      x_label(conditions),
      "relative error",
      conditions,
      {error, reach},
      {},
      "no figure"};
  add_cause_marks(rows, conditions, panel);
  return panel;
}

json row_json(const sweep_row& row) {
  using detail::failed_because;
  json out = {{"order", row.order},
              {"condition_number", row.condition},
              {"system", system_json(row.options)},
              {"seconds", row.seconds},
              {"failure", nullptr},
              {"failure_cause", cause_key(row)},
              {"solution", nullptr},
              {"passed", row.passed()},
              {"verdict", row.solved ? verdict_text(row.figures) : failed_because(row.failure)}};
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

std::string worst_place(const sweep_summary& summary) {
  char text[128];
  if (summary.worst_condition > 0.0)
    std::snprintf(text, sizeof text, "%.6g at order %d, condition %g", summary.worst_ratio,
                  summary.worst_order, summary.worst_condition);
  else
    std::snprintf(text, sizeof text, "%.6g at order %d", summary.worst_ratio, summary.worst_order);
  return text;
}

error sweep_svg(const std::vector<sweep_row>& rows, std::string& svg) try {
  const sweep_summary summary = summarize(rows);
  detail::chart picture;
  char line[160];
  std::snprintf(line, sizeof line, "sweep_test_system: %zu %s, %d %s", rows.size(),
                detail::by_condition(rows) ? "conditions" : "orders", summary.failed,
                detail::FAILED_WORD);
  picture.title_lines.emplace_back(line);
  if (summary.worst_order != 0)
    picture.title_lines.push_back("worst forward error ratio " + worst_place(summary));
  picture.panels.push_back(detail::figure_panel(
      rows, {"forward error ratio", "forward error ratio", gen_test_system::FORWARD_ERROR_THRESHOLD,
             &score::forward_error_ratio, true}));
  picture.panels.push_back(detail::figure_panel(
      rows, {"scaled residual", "scaled residual", gen_test_system::RESIDUAL_THRESHOLD,
             &score::scaled_residual, false}));
  picture.panels.push_back(detail::error_panel(rows));
  svg = detail::chart_svg(picture);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("draw the sweep");
}

}  // namespace gen_test_system
