// The picture of an answer: where it goes wrong, component by component and row by row, beside
// the reference solve on the same system, so that a precision fault (every component alike), a
// fault in the last rows and an error along one direction look different at a glance.
#include <cstdio>
#include <new>

#include "gen_test_system/gen_test_system.h"
#include "library_support.h"
#include "log_chart.h"
#include "output_file.h"
#include "quoting.h"
#include "system_check.h"

namespace gen_test_system {

// The spreads and the chart are the checker's internals; the two calls below are the public layer.
namespace detail {
namespace {

struct spread {
  std::vector<double> errors;
  std::vector<double> residuals;
};

spread spread_of(const system_ref& system, const system_check& figures,
                 const std::vector<double>& x_hat) {
  const auto n = static_cast<std::size_t>(system.order);
  spread s{std::vector<double>(n), std::vector<double>(n)};
  spread_of_solution(system, figures, x_hat.data(), s.errors.data(), s.residuals.data());
  return s;
}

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

chart picture_of(const check_findings& f, const system_check& figures, const spread& answer,
                 const spread& reference, const score& s) {
  const int n = f.system->order;
  const double kappa_eps = figures.condition * figures.roundoff;
  const std::vector<double> i = indices(n);
  chart c;
  c.title_lines = {c_escaped(f.system_name) + ": order " + std::to_string(n) +
                       ", \u03ba\u2081 = " + figure("%.6e", figures.condition),
                   verdict_text(s)};
  c.panels.push_back({"Error of each component",
                      "component i",
                      "|x\u0302\u1d62 \u2212 x\u1d62| / \u2016x\u2016\u221e",
                      false,
                      {{"the answer", CHART_BLUE, i, answer.errors},
                       {"the reference solve (Cholesky)", CHART_ORANGE, i, reference.errors}},
                      {{"\u03ba\u2081\u00b7\u03b5 = " + figure("%.3g", kappa_eps) +
                            ": about the most a backward-stable solver strays",
                        CHART_GREY, kappa_eps},
                       {figure("%g", gen_test_system::FORWARD_ERROR_THRESHOLD) +
                            "\u00b7\u03ba\u2081\u00b7\u03b5: the forward-error threshold",
                        CHART_RED, gen_test_system::FORWARD_ERROR_THRESHOLD * kappa_eps}}});
  c.panels.push_back(
      {"Residual of each row",
       "row i",
       "|(M\u00b7x\u0302 \u2212 b)\u1d62| / (\u03b5\u00b7(\u2016M\u2016\u2016x\u0302\u2016 "
       "+ \u2016b\u2016)\u00b7n)",
       false,
       {{"the answer", CHART_BLUE, i, answer.residuals},
        {"the reference solve (Cholesky)", CHART_ORANGE, i, reference.residuals}},
       {{figure("%g", gen_test_system::RESIDUAL_THRESHOLD) + ": the threshold of HPL's check",
         CHART_RED, gen_test_system::RESIDUAL_THRESHOLD}}});
  return c;
}

}  // namespace
}  // namespace detail

error svg_picture(const check_findings& f, std::string& svg) try {
  if (f.fault || f.system == nullptr || f.system->order < detail::MIN_ORDER)
    return failure(error::kind::argument, "there is no picture without a valid system file");
  if (f.solution == nullptr || f.solution_fault)
    return failure(error::kind::argument, "there is no picture without a solution");
  const test_system& s = *f.system;
  if (error e = shape_refused(s)) return e;
  score answer_score;
  if (error e = score_solution(s, *f.solution, answer_score)) return e;
  const detail::system_ref system(s.order, s.m.data(), s.x.data(), s.b.data());
  detail::system_check figures;
  if (error e = measured(view_of(s), system, figures)) return e;
  std::vector<double> x_reference(s.x.size());
  detail::cholesky_solution(system, x_reference.data());
  svg = detail::chart_svg(
      detail::picture_of(f, figures, detail::spread_of(system, figures, *f.solution),
                         detail::spread_of(system, figures, x_reference), answer_score));
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("draw the picture");
}

error write_picture(const std::string& svg, const std::string& path) try {
  detail::output_file out;
  std::string why = out.open(path.c_str());
  if (why.empty()) {
    if (const int e = detail::write_all(out.fd(), svg.data(), svg.size()); e != 0)
      why = out.write_failure(e);
  }
  if (why.empty()) why = out.commit();
  if (!why.empty()) return failure(error::kind::file, why);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("write the picture");
}

}  // namespace gen_test_system
