// Checking a system file against the rules it was written by, and scoring a solver's answer.
// Every function works on text already in memory and returns plain results; reading files and
// printing the report belong to the command.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "gen_test_system/gen_test_system.h"
#include "input_text.h"
#include "test_system.h"

namespace gen_test_system::detail {

// Scaled residuals below this pass, as in HPL's check; forward-error ratios below the other, as
// LAPACK's own test programs judge a solver.
inline constexpr double RESIDUAL_THRESHOLD = gen_test_system::RESIDUAL_THRESHOLD;
inline constexpr double FORWARD_ERROR_THRESHOLD = gen_test_system::FORWARD_ERROR_THRESHOLD;
inline constexpr double CONDITION_MARGIN = gen_test_system::CONDITION_MARGIN;
// The unit roundoff of a double.
inline constexpr double EPSILON = 0x1p-53;

// Whether the forward-error test can fail some answer at this kappa_1 with unit roundoff u: an
// answer of all zeros has relative error 1, which is below THRESHOLD kappa_1 u once that reaches
// 1, and kappa_1, estimated from below, is taken CONDITION_MARGIN times larger.
inline bool forward_error_can_fail(double condition, double unit_roundoff = EPSILON) {
  return FORWARD_ERROR_THRESHOLD * CONDITION_MARGIN * condition * unit_roundoff < 1.0;
}

// The default system of some order, built ahead of a check, and whether the text to be checked
// is known to be byte for byte this build's file of it.
struct built_ahead {
  const linear_system& system;
  bool is_the_text = false;
  // Where a text that is the system's already has every row of M, of leading dimension n (null:
  // only in `system`), and M's infinity norm, known as the rows were found.
  const double* m_rows = nullptr;
  double m_norm = 0.0;
};

struct check_options {
  // A file is valid only if it is byte for byte what this build writes for its order.
  bool strict = false;
  // Where false, a file byte for byte this build's is not factored: its M is this build's, known
  // positive definite, and `condition` stays 0. Any other file is factored to be judged.
  bool estimate_condition = true;
  // What the file was written with; null: the default system's kind, judged on what it shows.
  const system_options* system = nullptr;
};

// What the check found: the public report of the file (as far as the check got) and the verdict.
struct system_check : file_report {
  bool valid = false;
  long fault_line = 0;  // the first line that shows a fault, counting from 1
  std::string fault;    // what is wrong there and what was expected
  // The estimate of kappa_1(M) of a valid file of a served order; 0 where it was not needed.
  double condition = 0.0;
  // The unit roundoff the answers are judged with, the system's precision's.
  double roundoff = EPSILON;
};

// Checks `text` as a system file: every record in its place and layout, every entry finite, M
// symmetric bit for bit and positive definite, and b equal bit for bit to M * x summed as the
// generator sums it. `system` receives the order, M, the known x and b. A file byte for byte
// what this build writes is known valid once that is seen, without reading its values: they are
// the rebuilt system's. With `ahead`, a file of its order judged as the default system is
// compared with the system built ahead, not rebuilt.
system_check check_system_text(std::string_view text, linear_system& system,
                               const check_options& options = {},
                               const built_ahead* ahead = nullptr);

// The same for a file of the default system into a caller's buffers, M of leading dimension n,
// for the one case that needs no copy of the system between its stages: a file byte for byte
// this build's. With `ahead` of the file's order, each row of it goes to m as it is found the
// file's, or at once where it is known to be; without, at order MAX_ORDER, whose buffers have the
// stages' own layout, the system is rebuilt straight into m, x and b while each row is compared as
// it becomes final. Nothing is returned in every other case: m, x and b then hold no system of the
// file, and check_system_text judges it.
std::optional<system_check> check_as_this_builds(std::string_view text, double* m, double* x,
                                                 double* b, const check_options& options,
                                                 const built_ahead* ahead = nullptr);

// Where the rows of M go as the file is found to hold them (leading dimension n; null: nowhere
// else), and the infinity norm of M, known where the whole file is the system's.
struct rows_found {
  double* m = nullptr;
  double m_norm = 0.0;
};

// Builds the default system of order n (MIN_ORDER .. MAX_ORDER) into ws on the threads the order
// is worth while the first of them to come runs `read`, which brings a file's bytes in as
// `progress` counts them, and each row is compared as soon as it is final and in: whether the bytes
// are byte for byte this build's file of that order. The system is complete either way. Each row
// the file holds goes on to found.m meanwhile, by the thread that compared it.
bool built_as_arriving(int n, working_set& ws, input_progress& progress,
                       const std::function<void()>& read, rows_found& found);

// A system where it lies: in the stages' own arrays, or in a caller's buffers (M row by row with
// leading dimension n), which scoring reads without a copy.
struct system_ref {
  int order;
  matrix_rows m;
  const double* x;
  const double* b;
  system_ref(const linear_system& s)  // NOLINT: a linear_system is one
      : order(s.order), m(s.m), x(s.x), b(s.b) {}
  system_ref(int n, const double* m_rows, const double* known, const double* rhs)
      : order(n), m(m_rows, static_cast<std::size_t>(n)), x(known), b(rhs) {}
};

// The figures scoring needs (the norms and kappa_1) of a system that was not read from a file,
// such as one made in memory; false, with the fault, if M is not positive definite.
bool measure_system(const system_ref& system, system_check& figures);

// Reads n values separated by white space, or n lines "i value" with i = 0 .. n - 1. Returns an
// empty string, or why the text is not such a solution.
std::string parse_solution(std::string_view text, int n, vector& x_hat);

// Scores x_hat against the known solution and the system of a valid check, whose kappa_1 the
// forward-error ratio divides by.
score score_answer(const system_ref& system, const system_check& check, const double* x_hat);

// Where an answer goes wrong, a value for each component and each row: |x^[i] - x[i]| / ||x||,
// and |(M x^ - b)[i]| scaled as the scaled residual is, so that the largest of each is the
// relative error and the scaled residual.
void spread_of_solution(const system_ref& system, const system_check& check, const double* x_hat,
                        double* errors, double* residuals);

// The answer of a backward-stable solver, for comparison: M x = b solved by Cholesky.
void cholesky_solution(const system_ref& system, double* x);

}  // namespace gen_test_system::detail
