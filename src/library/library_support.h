// What the public interface's calls share: their failures, the refusals, and the copies
// from the stages' fixed-capacity arrays into the caller's storage.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>

#include "gen_test_system/gen_test_system.h"
#include "gen_test_system/sweep.h"
#include "test_system.h"

namespace gen_test_system {

inline error failure(error::kind what, std::string message, long line = 0) {
  return {what, std::move(message), line, 0};
}

// A file's failure, with the errno that the failed system call left; read before anything else
// can change it.
inline error file_failure(std::string message, int error_number = errno) {
  return {error::kind::file, std::move(message), 0, error_number};
}

// For a call that ran out of memory while it tried `to_do`.
inline error no_memory(const char* to_do) {
  return failure(error::kind::memory, std::string("not enough memory to ") + to_do);
}

// Why a sweep's row has no figures the axes can hold, from what it holds: the cause it was given;
// else, for an answer scored, a figure that is not finite; else, for a row without an answer (as
// one from the C interface may be), the solver's error. `none` for an answer scored and finite.
inline failure_cause cause_of(const sweep_row& row) {
  if (row.cause != failure_cause::none) return row.cause;
  if (!row.solved) return failure_cause::solver_error;
  const score& f = row.figures;
  const bool finite = f.first_non_finite < 0 && std::isfinite(f.scaled_residual) &&
                      std::isfinite(f.forward_error_ratio);
  return finite ? failure_cause::none : failure_cause::not_finite;
}

inline error order_refused(int order) {
  return failure(error::kind::argument,
                 "the order " + std::to_string(order) + " is refused: " + detail::order_accepted());
}

inline error threads_refused(int threads) {
  return failure(error::kind::argument, "the thread count " + std::to_string(threads) +
                                            " is refused: it must be 0 (every CPU) or more");
}

// The order served and M and b of its size.
inline error shape_refused(const test_system& s) {
  const std::size_t n = s.order > 0 ? static_cast<std::size_t>(s.order) : 0;
  if (!detail::served_by(s.order, &s.options)) return order_refused(s.order);
  if (s.m.size() != n * n || s.b.size() != n)
    return failure(error::kind::argument, "the system's M or b does not have the order's size");
  return {};
}

// A test_system's vectors, of the sizes its order needs, as a view.
inline error viewed(const test_system& s, system_view& view) {
  if (error e = shape_refused(s)) return e;
  if (s.x.size() != s.b.size())
    return failure(error::kind::argument, "the system's x does not have the order's size");
  view = view_of(s);
  return {};
}

// The order served and, where it has entries, M and b given.
inline error shape_refused(const system_view& s) {
  if (!detail::served_by(s.order, s.options)) return order_refused(s.order);
  if (s.order > 0 && (s.m == nullptr || s.b == nullptr))
    return failure(error::kind::argument, "the system's M or b is missing");
  return {};
}

// Scoring, solving and the condition number need a system with entries, and its x: a system of
// no entries would reach LAPACK with an order it refuses.
inline error unmeasurable(const system_view& s) {
  if (s.order <= 0)
    return failure(error::kind::argument,
                   "the system has no entries (order " + std::to_string(s.order) +
                       "): only one of an order from " + std::to_string(detail::MIN_ORDER) +
                       " to " + std::to_string(detail::MAX_ORDER) + " can be scored or solved");
  if (error e = shape_refused(s)) return e;
  if (s.x == nullptr) return failure(error::kind::argument, "the system's x is missing");
  return {};
}

// The leading order x order block of m and the first order entries of x and b, into buffers of
// those lengths.
inline void copy_out(const detail::linear_system& s, double* m, double* b, double* x) {
  const std::size_t count = s.order > 0 ? static_cast<std::size_t>(s.order) : 0;
  for (std::size_t i = 0; i < count; ++i)
    if (m != nullptr) std::copy(s.m[i], s.m[i] + count, m + i * count);
  if (b != nullptr) std::copy(s.b, s.b + count, b);
  if (x != nullptr) std::copy(s.x, s.x + count, x);
}

inline void copy_out(const detail::linear_system& s, test_system& out) {
  out.order = s.order;
  const std::size_t count = s.order > 0 ? static_cast<std::size_t>(s.order) : 0;
  out.m.resize(count * count);
  out.b.resize(count);
  out.x.resize(count);
  copy_out(s, out.m.data(), out.b.data(), out.x.data());
}

namespace detail {
struct built_ahead;
}  // namespace detail

// Checks a system file's text into `system` (its M, b and x), filling `report` as far as the
// check got; `condition` receives kappa_1(M) of a valid file, except that, unless
// `estimate_condition`, it is 0 ("not yet known") for a file byte for byte this build's: its M is
// then this build's, known positive definite, and the factorization is left to a call that needs
// it. `ahead`: the default system of some order, built ahead (detail::check_system_text).
error check_text(std::string_view text, detail::linear_system& system, file_report* report,
                 const read_options& options, double& condition, bool estimate_condition = false,
                 const detail::built_ahead* ahead = nullptr);

// The same into the caller's buffers (any of them null: not wanted), of the lengths the order
// gives.
error check_text(std::string_view text, double* m, double* b, double* x, file_report* report,
                 const read_options& options, double& condition,
                 const detail::built_ahead* ahead = nullptr);

namespace detail {
struct system_check;
struct system_ref;
}  // namespace detail

// The figures a score needs (the norms and kappa_1), of the caller's system where it lies
// (`system`, a ref to `s`): an error for a degenerate system, before any LAPACK call.
error measured(const system_view& s, const detail::system_ref& system,
               detail::system_check& figures);

}  // namespace gen_test_system
