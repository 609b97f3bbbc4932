// gen_test_system: dense linear test systems M x = b whose exact solution x is known in advance.
//
// M = A A^T for a pseudo-random A with entries in [-5, 5], x[i] = (i mod floor(n/100)) + 1 and
// b = M x, every sum formed in ascending order with each product and each sum rounded on its own,
// so that a given order always gives the same bits. A system file holds the order, M row by row
// and b, each value with 21 significant digits.
//
// Nothing here keeps state between calls, touches the caller's rand(), or lets an exception
// escape for an ordinary failure: every call returns an `error` that is empty on success. No call
// prints, exits or changes the caller's CPU mask, and calls may be made from several threads at
// once.
//
// M is stored row by row with leading dimension n (element (i, j) at m[i * n + j]); being
// symmetric, it is also its own column-major form, and goes to LAPACK (dposv, dpotrf with lda = n)
// as it is. A caller whose matrix lives elsewhere (a raw array, an Eigen matrix's data) passes a
// system_view of it, which is read where it lies.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

// The interface's facts (the orders, the thresholds, the status codes, the choices of a system)
// have their one home in the C header; the names here are those facts in C++'s spelling.
#include "gen_test_system/gen_test_system_c.h"

// The shared library exports these names alone; the internals stay hidden.
#define GEN_TEST_SYSTEM_API GTS_API

namespace gen_test_system {

// The orders served. An order of 0 or less is a system with no entries, as the file writes it.
inline constexpr int MIN_ORDER = GTS_MIN_ORDER;
inline constexpr int MAX_ORDER = GTS_MAX_ORDER;

// The path that stands for standard input where a file is read, standard output where one is
// written.
inline constexpr const char* STANDARD_STREAM = "-";

// ---- Systems on demand: what the system is made of ----

// How the eigenvalues of a chosen spectrum spread between 1 and 1/K, K the condition asked;
// check_test_system(1) gives each formula and the order of its operations.
enum class spectrum_mode {
  one_large = GTS_SPECTRUM_ONE_LARGE,    // lambda_1 = 1, the rest 1/K
  one_small = GTS_SPECTRUM_ONE_SMALL,    // lambda_n = 1/K, the rest 1
  geometric = GTS_SPECTRUM_GEOMETRIC,    // lambda_i = K^(-(i-1)/(n-1))
  arithmetic = GTS_SPECTRUM_ARITHMETIC,  // lambda_i = 1 - (1 - 1/K) (i-1)/(n-1)
  random = GTS_SPECTRUM_RANDOM,          // log-uniform: K^(-u) for u drawn in [0, 1]
};

// The known solution x.
enum class solution_kind {
  rule = GTS_SOLUTION_RULE,  // x[i] = (i mod floor(n/100)) + 1: orders from MIN_ORDER to MAX_ORDER
  ones = GTS_SOLUTION_ONES,  // every x[i] = 1
  // Drawn, each with a full set of significant digits, so that no rounding hides an error.
  random = GTS_SOLUTION_RANDOM,
};

// The precision of M and b: in single, every entry is a float32 value and answers are judged
// with u = 2^-24.
enum class precision_kind {
  double_precision = GTS_PRECISION_DOUBLE,
  single_precision = GTS_PRECISION_SINGLE,
};

// Failure on purpose, for a test that a solver reports it: the chosen spectrum's smallest
// eigenvalue, 1/K, made 0 (M singular) or -1/K (M indefinite).
enum class failure_kind { none, singular, indefinite };

// The seed of the program's own generator, and of the default system.
inline constexpr unsigned DEFAULT_SEED = GTS_DEFAULT_SEED;

// What a system is made of. The default is the system of the order alone, byte for byte the file
// gen_test_system writes with no options.
struct system_options {
  unsigned seed = DEFAULT_SEED;  // 0 is refused
  // 0: M = A A^T of a drawn A, its condition left to chance. K >= 1: M = Q diag(lambda) Q^T,
  // lambda spread by `spectrum`, so that kappa_2(M) is K up to rounding.
  double condition = 0.0;
  spectrum_mode spectrum = spectrum_mode::geometric;
  solution_kind solution = solution_kind::rule;
  precision_kind precision = precision_kind::double_precision;
  // Needs a chosen condition.
  failure_kind failure = failure_kind::none;
};

// The unit roundoff answers are judged with: 2^-53 in double, 2^-24 in single.
inline double unit_roundoff(const system_options& options) {
  return options.precision == precision_kind::single_precision ? 0x1p-24 : 0x1p-53;
}

// Whether `options` make the default system.
inline bool is_default(const system_options& options) {
  return options.seed == DEFAULT_SEED && options.condition == 0.0 &&
         options.solution == solution_kind::rule &&
         options.precision == precision_kind::double_precision &&
         options.failure == failure_kind::none;
}

// A test system of order n: M (n x n, row by row), b and the known solution x, with exactly the
// bits the system file holds.
struct test_system {
  int order = 0;
  std::vector<double> m;
  std::vector<double> b;
  std::vector<double> x;
  // kappa_1(M), estimated from its Cholesky factor: read_test_system fills it, and score_solution
  // estimates it where it is still 0.
  double condition = 0.0;
  // What the system was made of: as made, or as read_options named it for a file read.
  system_options options;
  double at(int i, int j) const {
    return m[static_cast<std::size_t>(i) * static_cast<std::size_t>(order) +
             static_cast<std::size_t>(j)];
  }
};

// A system in the caller's own storage, read where it lies and never kept past the call: m holds
// order * order values row by row, b and x order values each. `condition` as in test_system.
struct system_view {
  int order = 0;
  const double* m = nullptr;
  const double* b = nullptr;
  const double* x = nullptr;
  double condition = 0.0;
  const system_options* options = nullptr;  // null: the default system's
};

// The view of a system held in vectors; valid while `system` is unchanged.
inline system_view view_of(const test_system& system) {
  return {system.order,    system.m.data(),  system.b.data(),
          system.x.data(), system.condition, &system.options};
}

// A solver's answer passes when both figures stay below these: the scaled residual as in HPL's
// check, the forward-error ratio as LAPACK's own test programs judge a solver.
inline constexpr double RESIDUAL_THRESHOLD = GTS_RESIDUAL_THRESHOLD;
inline constexpr double FORWARD_ERROR_THRESHOLD = GTS_FORWARD_ERROR_THRESHOLD;
// kappa_1 is estimated from below, in practice within this factor of the exact value: the
// forward-error test judges only where THRESHOLD kappa_1 u stays below 1 with kappa_1 this much
// larger, u the unit roundoff. Beyond, an answer of all zeros (relative error 1) could pass it.
inline constexpr double CONDITION_MARGIN = 3.0;

// Why a sweep's order has no answer to judge, or one that is not finite; `none` for an answer
// scored, and for every error other than a solver's. Each is the C interface's cause.
enum class failure_cause {
  none = GTS_FAILURE_NONE,
  exit_status = GTS_FAILURE_EXIT,          // the solver's process exited with a status other than 0
  signal = GTS_FAILURE_SIGNAL,             // it was killed by a signal
  time_limit = GTS_FAILURE_TIME_OUT,       // it ran past its time bound
  unreadable_answer = GTS_FAILURE_ANSWER,  // the answer is missing, short, or not n numbers
  not_finite = GTS_FAILURE_NOT_FINITE,     // the answer holds a value that is not finite
  solver_error = GTS_FAILURE_SOLVER,       // the solver reported an error, or threw
};

// What went wrong, in the words the programs print; empty when all went well. Each kind is the C
// interface's status of the same name.
struct error {
  enum class kind {
    none = GTS_OK,
    argument = GTS_ARGUMENT,
    file = GTS_FILE,
    memory = GTS_MEMORY,
    invalid_system = GTS_INVALID_SYSTEM,
    solution = GTS_SOLUTION,
  };
  kind what = kind::none;
  std::string message;
  long line = 0;  // for a system file: the first line at fault, counting from 1; else 0
  // For kind::file: the errno of the system call that failed, where there was one; else 0.
  int error_number = 0;
  // For kind::solution from a sweep's solver: why it has no answer (solver_error if not said).
  failure_cause cause = failure_cause::none;
  explicit operator bool() const { return what != kind::none; }
};

// Makes the system of `order` in memory on up to `threads` threads (0: every CPU this process
// may run on; less than 0 is refused). The same bits for every thread count. A count above the
// CPUs this process may run on is taken as that many.
[[nodiscard]] GEN_TEST_SYSTEM_API error make_test_system(int order, test_system& out,
                                                         int threads = 0);
// The same into the caller's buffers: m of order * order values, b and x of order values each
// (none is touched for an order of 0 or less, and they may then be null).
[[nodiscard]] GEN_TEST_SYSTEM_API error make_test_system(int order, double* m, double* b, double* x,
                                                         int threads = 0);

// The same for a system made of `options`; a refused option is an error of kind `argument`.
[[nodiscard]] GEN_TEST_SYSTEM_API error make_test_system(int order, const system_options& options,
                                                         test_system& out, int threads = 0);
[[nodiscard]] GEN_TEST_SYSTEM_API error make_test_system(int order, const system_options& options,
                                                         double* m, double* b, double* x,
                                                         int threads = 0);

// Makes the system of `order` and writes it as a system file, as gen_test_system does: the
// fastest way to a file. A regular file, or a name not there yet, is written to a temporary in
// its folder that takes the name only once it is complete, so a failure leaves the old file as it
// was; "-" is standard output, and devices and FIFOs are written in place. Where the filesystem
// has no unnamed temporaries the temporary has a name until then: see remove_unfinished_files.
// `threads` as for make_test_system, never more than the CPUs this process may run on.
[[nodiscard]] GEN_TEST_SYSTEM_API error write_test_system(int order, const std::string& path,
                                                          int threads = 0);
[[nodiscard]] GEN_TEST_SYSTEM_API error write_test_system(int order, const system_options& options,
                                                          const std::string& path, int threads = 0);

// Writes `system` in the system file's format: to `path` as above, or to a stream.
[[nodiscard]] GEN_TEST_SYSTEM_API error write_test_system(const test_system& system,
                                                          const std::string& path);
[[nodiscard]] GEN_TEST_SYSTEM_API error write_test_system(const test_system& system,
                                                          std::ostream& out);
[[nodiscard]] GEN_TEST_SYSTEM_API error write_test_system(const system_view& system,
                                                          const std::string& path);

// What reading a system file found besides its values, as far as it got.
struct file_report {
  bool order_read = false;  // the first line is an order; then `order` holds it
  int order = 0;
  double m_norm = 0.0;  // ||M||_inf, the largest row sum of magnitudes (also ||M||_1)
  double b_norm = 0.0;  // ||b||_inf
  // Whether the file is byte for byte what this build writes; if not, the first line that is not.
  bool same_as_this_build = false;
  long first_difference_line = 0;
  // The first difference is one line feed after the last record, as an editor leaves it on
  // saving: such a file is valid, unless the check is strict.
  bool final_line_feed = false;
  // M is not positive definite, as the options given asked (failure_kind): the file is valid,
  // and there is no kappa_1 and no answer to score.
  bool not_positive_definite_as_asked = false;
};

struct read_options {
  // A file is valid only if it is byte for byte what this build writes for its order.
  bool strict = false;
  // What the file was written with; null: it is judged on what it shows (symmetric, positive
  // definite, b equal to M x for the rule's x).
  const system_options* system = nullptr;
};

// Reads and checks a system file: every record in its place and exact layout, every entry
// finite, M symmetric bit for bit and positive definite, b equal bit for bit to M x summed in
// order. A file that fails is reported with its first faulty line in `error::line`. A path may
// name a pipe or a FIFO; "-" is standard input. Inputs larger than any system file are refused.
[[nodiscard]] GEN_TEST_SYSTEM_API error read_test_system(const std::string& path, test_system& out,
                                                         file_report* report = nullptr,
                                                         const read_options& options = {});
[[nodiscard]] GEN_TEST_SYSTEM_API error read_test_system(std::istream& in, test_system& out,
                                                         file_report* report = nullptr,
                                                         const read_options& options = {});

// Reads a solver's answer for a system of `order`: `order` numbers separated by white space, or
// `order` lines "i value", in any form strtod reads. "-" is standard input.
[[nodiscard]] GEN_TEST_SYSTEM_API error read_solution(const std::string& path, int order,
                                                      std::vector<double>& x_hat);

// How close a solver's answer x^ comes.
struct score {
  double largest_error = 0.0;         // max |x^ - x|
  double relative_error = 0.0;        // ||x^ - x||_inf / ||x||_inf
  double scaled_residual = 0.0;       // ||M x^ - b|| / (eps (||M|| ||x^|| + ||b||) n), inf-norms
  double forward_error_ratio = 0.0;   // ||x^ - x||_1 / (||x||_1 kappa_1(M) eps)
  bool residual_passed = false;       // scaled residual below RESIDUAL_THRESHOLD
  bool forward_error_passed = false;  // ratio below FORWARD_ERROR_THRESHOLD
  int first_non_finite = -1;          // the first i where x^[i] is not finite; -1 if none
  // False where the ratio is below its threshold at a kappa_1 too large for the test to fail
  // any answer (see CONDITION_MARGIN): the test's mark is then NOT JUDGED, and the verdict rests
  // on the residual alone. A ratio not below the threshold fails at every kappa_1.
  bool forward_error_judged = true;
  // The known x and the answer are both whole numbers: an answer rounded to whole numbers can
  // hide its error there, and a drawn x with full digits shows it.
  bool whole_numbers = false;
  bool passed() const { return residual_passed && forward_error_passed; }
};

// Scores `x_hat` (system.order values) against a system that was made or read; eps = 2^-53.
// A system with no entries, or of an order not served, is refused before any arithmetic.
[[nodiscard]] GEN_TEST_SYSTEM_API error score_solution(const test_system& system,
                                                       const std::vector<double>& x_hat,
                                                       score& out);
[[nodiscard]] GEN_TEST_SYSTEM_API error score_solution(const system_view& system,
                                                       const double* x_hat, std::size_t length,
                                                       score& out);

// What a backward-stable solver reaches on this very system: M x = b solved by Cholesky.
[[nodiscard]] GEN_TEST_SYSTEM_API error reference_solution(const test_system& system,
                                                           std::vector<double>& x);
// The same into x, of `length` values (the order).
[[nodiscard]] GEN_TEST_SYSTEM_API error reference_solution(const system_view& system, double* x,
                                                           std::size_t length);

// kappa_1(M), estimated from its Cholesky factor (the system's own `condition` where it is set).
[[nodiscard]] GEN_TEST_SYSTEM_API error condition_number(const system_view& system,
                                                         double& condition);

// `text` made safe for a terminal, as the messages quote names and file contents: every byte
// below 0x20, 0x7f, the C1 controls U+0080 to U+009F, every byte that is not part of well-formed
// UTF-8, the backslash and the double quote escaped as in C (\r, \x1b, \xc2\x9b, \x9b, \\, \").
GEN_TEST_SYSTEM_API std::string escaped(const std::string& text);

// Removes the named temporaries of the writes in progress in this process (they have names only
// where the filesystem has no unnamed files), waiting for one being named or renamed at this
// moment. Async-signal-safe: for the caller's own handler of SIGINT, SIGTERM and SIGHUP, since the
// library installs no handler and changes no signal's disposition. Every failed write removes its
// own temporary; only a signal that ends the process needs this.
GEN_TEST_SYSTEM_API void remove_unfinished_files();

// The version of this library, as "MAJOR.MINOR.PATCH".
GEN_TEST_SYSTEM_API const char* version();

}  // namespace gen_test_system

// ---- The checker's report and picture: check_test_system --json and --plot ----
namespace gen_test_system {

// What a check found, as the report and the picture show it.
struct check_findings {
  std::string system_name;  // the file as the report names it; any bytes
  // A valid file's system, read where it lies without a copy: in the caller's own storage
  // (`view`), or as read_test_system filled a test_system (`system`). `view` is read when set.
  const system_view* view = nullptr;
  const test_system* system = nullptr;
  file_report file;
  error fault;  // why the file is invalid, if it is
  // The answer scored, if there is one: `answer_length` values at `answer`, in the caller's own
  // storage, or `solution`. `answer` is read when set.
  const double* answer = nullptr;
  std::size_t answer_length = 0;
  const std::vector<double>* solution = nullptr;
  error solution_fault;    // why the answer could not be read, if so
  bool reference = false;  // with the reference solve's figures
  // What the check was told the file was made of (read_options::system); null: nothing.
  const system_options* options = nullptr;
};

// The whole report as one JSON object, with the keys check_test_system(1) lists: numbers in the
// shortest form that reads back to the same double, and a figure that is not finite as null,
// with the reason under "why_null".
GEN_TEST_SYSTEM_API error json_report(const check_findings& findings, std::string& json);

// A picture of the answer against the known x, as a self-contained SVG 1.1 document: the error
// of each component and the residual of each row on logarithmic axes, beside the reference
// solve's, with kappa_1 eps and the thresholds drawn as lines. It needs a valid system of a
// served order and an answer.
GEN_TEST_SYSTEM_API error svg_picture(const check_findings& findings, std::string& svg);

// Writes a picture's text to `path` as a system file is written: through a temporary that takes
// the name only once it is complete. "-" is standard output.
GEN_TEST_SYSTEM_API error write_picture(const std::string& svg, const std::string& path);

// The verdict as the report words it: "PASSED", "PASSED on the residual alone: " and why, or
// "FAILED: " and what failed.
GEN_TEST_SYSTEM_API std::string verdict_text(const score& s);

// The forward-error test's mark as every report words it: "PASSED", "FAILED" or "NOT JUDGED".
GEN_TEST_SYSTEM_API const char* forward_error_mark(const score& s);

// What a report adds to a score's figures, a sentence each: why the forward-error test is NOT
// JUDGED, and that rounding to whole numbers can hide an error. Empty when there is nothing.
GEN_TEST_SYSTEM_API std::vector<std::string> score_notes(const score& s);

}  // namespace gen_test_system
