// The public interface's reading and judging of a system: each call holds what it needs, runs the
// checker's stages and turns their failures into an `error`.
#include <istream>
#include <memory>
#include <new>
#include <string_view>

#include "float_environment.h"
#include "gen_test_system/gen_test_system.h"
#include "input_text.h"
#include "library_support.h"
#include "quoting.h"
#include "system_check.h"
#include "system_on_demand.h"

namespace gen_test_system {

namespace {

// The `file_report` part is copied out before the verdict is looked at, so a caller learns what
// was read even of an invalid system. `condition` is written only for a valid one and otherwise
// keeps what the caller put there.
error judged(const detail::system_check& check, file_report* report, double& condition) {
  if (report != nullptr) *report = static_cast<const file_report&>(check);
  if (!check.valid) return failure(error::kind::invalid_system, check.fault, check.fault_line);
  condition = check.condition;
  return {};
}

}  // namespace

error check_text(std::string_view text, detail::linear_system& system, file_report* report,
                 const read_options& options, double& condition, bool estimate_condition,
                 const detail::built_ahead* ahead) {
  // A named object, so it lives until the return and spans the whole check.
  const detail::float_environment environment;
  return judged(detail::check_system_text(
                    text, system, {options.strict, estimate_condition, options.system}, ahead),
                report, condition);
}

// A file of this build goes straight to the caller's buffers; any other through a copy.
error check_text(std::string_view text, double* m, double* b, double* x, file_report* report,
                 const read_options& options, double& condition, const detail::built_ahead* ahead) {
  // This road needs all three buffers and asks for no condition estimate. An empty `check` decides
  // nothing and falls through to the general road below. The inner scope ends this environment
  // first, as the other `check_text` sets up its own.
  if (m != nullptr && b != nullptr && x != nullptr) {
    const detail::float_environment environment;
    if (const auto check = detail::check_as_this_builds(
            text, m, x, b, {options.strict, false, options.system}, ahead))
      return judged(*check, report, condition);
  }
  // The storage is not cleared first, so its contents mean something only once `check_text` has
  // succeeded; `copy_out` must stay after that test.
  const auto system = std::make_unique_for_overwrite<detail::linear_system>();
  if (error e = check_text(text, *system, report, options, condition, false, ahead)) return e;
  copy_out(*system, m, b, x);
  return {};
}

// The figures a score needs, of the caller's system where it lies (`system`, a ref to `s`).
error measured(const system_view& s, const detail::system_ref& system,
               detail::system_check& figures) {
  // The refusal comes before anything is measured. `condition_number` leans on this call, having
  // no such test of its own.
  if (error e = unmeasurable(s)) return e;
  if (!detail::measure_system(system, figures))
    return failure(error::kind::invalid_system, figures.fault, figures.fault_line);
  // A condition number that the view carries outranks the measured one; 0 means that it carries
  // none, and the figure from `measure_system` stands.
  if (s.condition > 0.0) figures.condition = s.condition;
  if (s.options != nullptr) figures.roundoff = unit_roundoff(*s.options);
  return {};
}

namespace {

error checked_system(std::string_view text, test_system& out, file_report* report,
                     const read_options& options) {
  // The options are judged before any text is parsed, when the order is not yet known, so 0 is
  // passed in its place.
  if (options.system != nullptr)
    if (std::string why = detail::options_refusal(0, *options.system); !why.empty())
      return failure(error::kind::argument, std::move(why));
  const auto system = std::make_unique<detail::linear_system>();
  double condition = 0.0;
  // The C++ read promises kappa_1, as the checker prints it.
  if (error e = check_text(text, *system, report, options, condition, true)) return e;
  // `out` is first touched here, so a refused file leaves the caller's system as it was.
  copy_out(*system, out);
  out.condition = condition;
  out.options = options.system != nullptr ? *options.system : system_options{};
  return {};
}

error answer_refused(std::size_t length, int order) {
  return failure(error::kind::solution, "the solution holds " + std::to_string(length) +
                                            " values; the order is " + std::to_string(order));
}

}  // namespace

error read_test_system(std::istream& in, test_system& out, file_report* report,
                       const read_options& options) try {
  std::string text;
  char chunk[1 << 16];
  // A short last read sets the stream's fail state but still delivers bytes, which is why `gcount`
  // is asked too. With 100000 bytes, the first read fills the chunk with 65536, the second fails
  // with 34464 that are still appended, and the third brings 0 and ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    // Tested before the append, so `text` never grows beyond the limit; a stream of exactly
    // `MAX_INPUT_BYTES` is still accepted.
    if (text.size() + static_cast<std::size_t>(in.gcount()) > detail::MAX_INPUT_BYTES)
      return failure(error::kind::file, "the stream is larger than any system file");
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  // The end of the stream also leaves the fail state set, so only `bad` tells a real read error
  // from a normal end.
  if (in.bad()) return failure(error::kind::file, "cannot read the stream");
  return checked_system(text, out, report, options);
} catch (const std::bad_alloc&) {
  return no_memory("check the file");
}

error read_test_system(const std::string& path, test_system& out, file_report* report,
                       const read_options& options) try {
  detail::input_text text;
  if (std::string why = detail::read_input(path.c_str(), text); !why.empty())
    return file_failure(std::move(why));
  return checked_system(text.view(), out, report, options);
} catch (const std::bad_alloc&) {
  return no_memory("check the file");
}

error read_solution(const std::string& path, int order, std::vector<double>& x_hat) try {
  // The order must be bounded before it serves as a length: `values + order` below has to stay
  // within `values`.
  if (order < 1 || order > detail::MAX_ORDER) return order_refused(order);
  detail::input_text text;
  if (std::string why = detail::read_input(path.c_str(), text); !why.empty())
    return file_failure(std::move(why));
  detail::vector values;
  if (std::string why = detail::parse_solution(text.view(), order, values); !why.empty())
    return failure(error::kind::solution, detail::shown_name(path.c_str()) + ": " + why);
  // The caller's vector is replaced only after the whole text has parsed, so a faulty file leaves
  // it alone.
  x_hat.assign(values, values + order);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("read the solution");
}

error score_solution(const system_view& s, const double* x_hat, std::size_t length,
                     score& out) try {
  const detail::float_environment environment;
  if (error e = unmeasurable(s)) return e;
  // A null answer is reported as holding 0 values, whatever length came with it.
  if (x_hat == nullptr || length != static_cast<std::size_t>(s.order))
    return answer_refused(x_hat == nullptr ? 0 : length, s.order);
  detail::system_ref system(s.order, s.m, s.x, s.b);
  detail::system_check figures;
  if (error e = measured(s, system, figures)) return e;
  out = detail::score_answer(system, figures, x_hat);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("score the solution");
}

// An empty vector arrives at the other overload with length 0, so for an order above 0 it is
// refused by its length, whether or not `data()` is null.
error score_solution(const test_system& s, const std::vector<double>& x_hat, score& out) {
  system_view view;
  if (error e = viewed(s, view)) return e;
  return score_solution(view, x_hat.data(), x_hat.size(), out);
}

error reference_solution(const system_view& s, double* x, std::size_t length) try {
  const detail::float_environment environment;
  if (error e = unmeasurable(s)) return e;
  if (x == nullptr || length != static_cast<std::size_t>(s.order))
    return failure(error::kind::argument, "the buffer for the reference solution holds " +
                                              std::to_string(x == nullptr ? 0 : length) +
                                              " values; the order is " + std::to_string(s.order));
  detail::system_ref system(s.order, s.m, s.x, s.b);
  detail::system_check figures;
  // Called for its refusals: the figures are not used afterwards, but a system that cannot be
  // measured must not reach the solver. `x` is still unwritten if this fails.
  if (error e = measured(s, system, figures)) return e;
  detail::cholesky_solution(system, x);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("solve the system");
}

error reference_solution(const test_system& s, std::vector<double>& x) try {
  system_view view;
  if (error e = viewed(s, view)) return e;
  // The pointer overload repeats this test, but here it must precede the allocation: a negative
  // order cast to `std::size_t` would ask for an enormous vector.
  if (error e = unmeasurable(view)) return e;
  std::vector<double> solved(static_cast<std::size_t>(s.order));
  if (error e = reference_solution(view, solved.data(), solved.size())) return e;
  // Solving into a vector of its own and swapping at the end keeps the caller's `x` unchanged on
  // every error return.
  x.swap(solved);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("solve the system");
}

error condition_number(const system_view& s, double& condition) try {
  const detail::float_environment environment;
  detail::system_ref system(s.order, s.m, s.x, s.b);
  detail::system_check figures;
  if (error e = measured(s, system, figures)) return e;
  // This is the view's own condition number if that is above 0: a view carrying 1e6 gets 1e6 back,
  // not the new estimate.
  condition = figures.condition;
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("estimate the condition number");
}

}  // namespace gen_test_system
