// The public interface's reading and judging of a system: each call holds what it needs, runs the
// checker's stages and turns their failures into an `error`.
#include <istream>
#include <memory>
#include <new>
#include <string_view>

#include "gen_test_system/gen_test_system.h"
#include "input_text.h"
#include "library_support.h"
#include "quoting.h"
#include "system_check.h"

namespace gen_test_system {

namespace {

// Shared end of both read_test_system overloads. The report is filled whatever the verdict, while
// `out` is written only for a valid system, so a refused text leaves the caller's `out` as it was.
error checked_system(std::string_view text, test_system& out, file_report* report,
                     const read_options& options) {
  const auto system = std::make_unique<linear_system>();
  const system_check check = check_system_text(text, *system, {options.strict});
  if (report != nullptr) {
    report->order_read = check.order_read;
    report->order = check.order;
    report->m_norm = check.m_norm;
    report->b_norm = check.b_norm;
    report->same_as_this_build = check.same_as_this_build;
    report->first_difference_line = check.first_difference_line;
    report->final_line_feed = check.final_line_feed;
  }
  if (!check.valid) return failure(error::kind::invalid_system, check.fault, check.fault_line);
  copy_out(*system, out);
  // Kept with the system so that measured() can take this figure later instead of its own.
  out.condition = check.condition;
  return {};
}

// The figures a score needs, for a system that came from this library.
error measured(const test_system& s, linear_system& system, system_check& figures) {
  // The sizes are settled before copy_in, since the copy and all that follows rely on them; an
  // `error` that tests true is a refusal and goes straight back to the caller.
  if (error e = shape_refused(s)) return e;
  if (s.x.size() != s.b.size())
    return failure(error::kind::argument, "the system's x does not have the order's size");
  copy_in(s, system);
  if (!measure_system(system, figures))
    return failure(error::kind::invalid_system, figures.fault, figures.fault_line);
  // A condition number above 0 stored in `s` wins; otherwise figures.condition stays as
  // measure_system left it.
  if (s.condition > 0.0) figures.condition = s.condition;
  return {};
}

// Filled by position, so the order here must follow that of score's members: two neighbouring
// doubles swapped would still compile.
score public_score(const solution_score& s) {
  return {s.max_error,       s.relative_error,       s.scaled_residual, s.forward_error_ratio,
          s.residual_passed, s.forward_error_passed, s.first_non_finite};
}

}  // namespace

error read_test_system(std::istream& in, test_system& out, file_report* report,
                       const read_options& options) try {
  std::string text;
  char chunk[1 << 16];
  // A short last chunk makes read fail but leaves gcount above 0: 100000 bytes come as 65536, then
  // 34464, and the third read gets 0 and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (text.size() + static_cast<std::size_t>(in.gcount()) > MAX_INPUT_BYTES)
      return failure(error::kind::file, "the stream is larger than any system file");
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end sets eofbit and failbit, which is the normal way out of the loop; badbit
  // tells of a read that broke off.
  if (in.bad()) return failure(error::kind::file, "cannot read the stream");
  return checked_system(text, out, report, options);
} catch (const std::bad_alloc&) {
  return no_memory("check the file");
}

error read_test_system(const std::string& path, test_system& out, file_report* report,
                       const read_options& options) try {
  std::string text;
  if (std::string why = read_input(path.c_str(), text); !why.empty())
    return failure(error::kind::file, why);
  return checked_system(text, out, report, options);
} catch (const std::bad_alloc&) {
  return no_memory("check the file");
}

error read_solution(const std::string& path, int order, std::vector<double>& x_hat) try {
  // Refused before the parse, since `values` has a fixed size and `order` decides how much of it
  // is copied out.
  if (order < MIN_ORDER || order > MAX_ORDER) return order_refused(order);
  std::string text;
  if (std::string why = read_input(path.c_str(), text); !why.empty())
    return failure(error::kind::file, why);
  vector values;
  if (std::string why = detail::read_solution(text, order, values); !why.empty())
    return failure(error::kind::solution, shown_name(path.c_str()) + ": " + why);
  x_hat.assign(values, values + order);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("read the solution");
}

error score_solution(const test_system& s, const std::vector<double>& x_hat, score& out) try {
  if (x_hat.size() != s.b.size())
    return failure(error::kind::solution, "the solution holds " + std::to_string(x_hat.size()) +
                                              " values; the order is " + std::to_string(s.order));
  const auto system = std::make_unique<linear_system>();
  system_check figures;
  if (error e = measured(s, *system, figures)) return e;
  // Zeroed, so the entries past the order are 0. The copy relies on the size test above and on
  // measured() having accepted the shape of `s`.
  vector x{};
  std::copy(x_hat.begin(), x_hat.end(), x);
  out = public_score(detail::score_solution(*system, figures, x));
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("score the solution");
}

error reference_solution(const test_system& s, std::vector<double>& x) try {
  const auto system = std::make_unique<linear_system>();
  system_check figures;
  if (error e = measured(s, *system, figures)) return e;
  vector solved;
  detail::reference_solution(*system, solved);
  x.assign(solved, solved + s.order);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("solve the system");
}

}  // namespace gen_test_system
