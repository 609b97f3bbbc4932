// The picture of an answer: where it goes wrong, component by component and row by row, beside
// the reference solve on the same system, so that a precision fault (every component alike), a
// fault in the last rows and an error along one direction look different at a glance.
#include <cmath>
#include <cstdio>
#include <new>

#include "gen_test_system/gen_test_system.h"
#include "json_report.h"
#include "library_support.h"
#include "log_chart.h"
#include "output_file.h"
#include "quoting.h"
#include "system_check.h"
#include "system_option_names.h"

namespace gen_test_system {

// The spreads and the chart are the checker's internals; the two calls below are the public layer.
namespace detail {
namespace {

// Draws an answer's errors and residuals as an SVG chart and writes such a text to a file.
// svg_picture refuses findings without a usable system or solution, scores the answer, measures
// the system and solves it by Cholesky for comparison. spread_of turns each of the two solutions
// into one error per component and one residual per row, and picture_of sets them side by side in
// two panels with their threshold lines. write_picture is a separate step that takes the finished
// text.
struct spread {
  std::vector<double> errors;
  std::vector<double> residuals;
};

spread spread_of(const system_ref& system, const system_check& figures, const double* x_hat) {
  const auto n = static_cast<std::size_t>(system.order);
  spread s{std::vector<double>(n), std::vector<double>(n)};
  spread_of_solution(system, figures, x_hat, s.errors.data(), s.residuals.data());
  return s;
}

// `format` must take exactly one double: "%.3g" with 1234.5 gives "1.23e+03". A result beyond 63
// characters would be cut, not overrun the array.
std::string figure(const char* format, double v) {
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

std::vector<double> indices(int n) {
  std::vector<double> i(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) i[static_cast<std::size_t>(k)] = k;
  return i;
}

// The title's first line: the name, cut in its middle where the whole line would not fit, then
// the order and kappa_1, which always show.
std::string title_of(const std::string& name, int order, double condition) {
  std::string rest =
      "order " + std::to_string(order) + ", \u03ba\u2081 = " + figure("%.6e", condition);
  if (name.empty()) return rest;
  const auto line = [&](const std::string& shown) { return shown + ": " + rest; };
  std::string shown = c_escaped(name);
  if (title_width(line(shown)) <= title_room()) return line(shown);
  // Cut by characters of the escaped name, so that no escape or UTF-8 sequence is split.
  std::vector<std::string> pieces;
  for (std::size_t k = 0; k < shown.size();) {
    std::size_t length = 1;
    if (shown[k] == '\\') length = shown.compare(k + 1, 1, "x") == 0 ? 4 : 2;
    while (k + length < shown.size() &&
           (static_cast<unsigned char>(shown[k + length]) & 0xc0) == 0x80)
      ++length;
    pieces.push_back(shown.substr(k, length));
    k += length;
  }
  for (std::size_t kept = pieces.size(); kept > 0; --kept) {
    std::string cut;
    for (std::size_t k = 0; k < (kept + 1) / 2; ++k) cut += pieces[k];
    cut += "\u2026";
    for (std::size_t k = pieces.size() - kept / 2; k < pieces.size(); ++k) cut += pieces[k];
    if (title_width(line(cut)) <= title_room()) return line(cut);
  }
  return line("\u2026");
}

// The unit roundoff as the labels write it: the double's is the README's and the report's eps; a
// single-precision system's is named with its value, so that no label claims 2^-53.
std::string roundoff_symbol(double roundoff) {
  return roundoff == EPSILON ? "\u03b5" : "u";
}

chart picture_of(const check_findings& f, int n, const system_check& figures, const spread& answer,
                 const spread& reference, const score& s) {
  const std::string u = roundoff_symbol(figures.roundoff);
  const double kappa_eps = figures.condition * figures.roundoff;
  const double threshold = gen_test_system::FORWARD_ERROR_THRESHOLD * kappa_eps;
  // What the forward-error test compares with the threshold: ||x^ - x||_1 / ||x||_1.
  const double measured = s.forward_error_ratio * kappa_eps;
  const std::vector<double> i = indices(n);
  chart c;
  c.title_lines = {title_of(f.system_name, n, figures.condition), verdict_text(s)};
  // A system of options says what it was made of, between what it is and how the answer did.
  if (f.options != nullptr)
    c.title_lines.insert(c.title_lines.begin() + 1, detail::made_of_text(*f.options));
  std::string threshold_words =
      figure("%g", gen_test_system::FORWARD_ERROR_THRESHOLD) + "\u00b7\u03ba\u2081\u00b7" + u +
      ": the forward-error threshold, which the test compares with \u2016x\u0302 \u2212 "
      "x\u2016\u2081 / \u2016x\u2016\u2081";
  if (!s.forward_error_judged) threshold_words += " (NOT JUDGED at this \u03ba\u2081)";
  c.panels.push_back({"Error of each component",
                      "component i",
                      "|x\u0302\u1d62 \u2212 x\u1d62| / \u2016x\u2016\u221e",
                      false,
                      {{"the answer", CHART_BLUE, i, answer.errors},
                       {"the reference solve (Cholesky)", CHART_ORANGE, i, reference.errors}},
                      {{"\u03ba\u2081\u00b7" + u + " = " + figure("%.3g", kappa_eps) +
                            ": about the most a backward-stable solver strays",
                        CHART_GREY, kappa_eps},
                       {threshold_words, CHART_RED, threshold}}});
  // An answer's measure, where it has one: not a line at all for an answer that is not finite.
  if (std::isfinite(measured))
    c.panels[0].levels.insert(
        c.panels[0].levels.begin() + 1,
        {"\u2016x\u0302 \u2212 x\u2016\u2081 / \u2016x\u2016\u2081 = " + figure("%.3g", measured) +
             ": what the forward-error test measures",
         CHART_BLUE, measured});
  c.panels.push_back(
      {"Residual of each row",
       "row i",
       "|(M\u00b7x\u0302 \u2212 b)\u1d62| / (" + u +
           "\u00b7(\u2016M\u2016\u2016x\u0302\u2016 + \u2016b\u2016)\u00b7n)",
       false,
       {{"the answer", CHART_BLUE, i, answer.residuals},
        {"the reference solve (Cholesky)", CHART_ORANGE, i, reference.residuals}},
       {{figure("%g", gen_test_system::RESIDUAL_THRESHOLD) + ": the threshold of HPL's check",
         CHART_RED, gen_test_system::RESIDUAL_THRESHOLD}}});
  return c;
}

}  // namespace
}  // namespace detail

error detail::svg_picture_of(const check_findings& f, const system_view* system,
                             const double* solution, std::size_t length, std::string& svg) try {
  if (f.fault || system == nullptr || system->order < detail::MIN_ORDER)
    return failure(error::kind::argument, "there is no picture without a valid system file");
  if (solution == nullptr || f.solution_fault)
    return failure(error::kind::argument, "there is no picture without a solution");
  const system_view& s = *system;
  score answer_score;
  if (error e = score_solution(s, solution, length, answer_score)) return e;
  const detail::system_ref ref(s.order, s.m, s.x, s.b);
  detail::system_check figures;
  if (error e = measured(s, ref, figures)) return e;
  std::vector<double> x_reference(static_cast<std::size_t>(s.order));
  detail::cholesky_solution(ref, x_reference.data());
  svg = detail::chart_svg(
      detail::picture_of(f, s.order, figures, detail::spread_of(ref, figures, solution),
                         detail::spread_of(ref, figures, x_reference.data()), answer_score));
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("draw the picture");
}

error svg_picture(const check_findings& f, std::string& svg) {
  return detail::text_of_findings(detail::svg_picture_of, f, svg);
}

error write_picture(const std::string& svg, const std::string& path) try {
  detail::output_file out;
  std::string why = out.open(path.c_str());
  // `why` stays empty while all goes well, and each later step runs only then, so the first
  // failure is the one reported.
  if (why.empty()) {
    // write_all gives an error number, 0 on success, which write_failure turns into words.
    if (const int e = detail::write_all(out.fd(), svg.data(), svg.size()); e != 0)
      why = out.write_failure(e);
  }
  // Commits only a text written in full; after a failed open or write this step is skipped.
  if (why.empty()) why = out.commit();
  if (!why.empty()) return failure(error::kind::file, why);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("write the picture");
}

}  // namespace gen_test_system
