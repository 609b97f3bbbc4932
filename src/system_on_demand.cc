// The draws of one seed are taken in a fixed order: the matrix's first (A's n * n, or the
// reflections' vectors and then the random spectrum's), the solution's after them.
#include "system_on_demand.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>

#include "conditioned_factor.h"
#include "float_environment.h"
#include "gram_kernel.h"
#include "gram_matrix.h"
#include "parallel.h"
#include "random_draws.h"

namespace gen_test_system::detail {

namespace {

// A random component: 1 + (r1 >> 8) 2^-23, and in double + (r2 >> 2) 2^-52 as well, so that each
// is in [1, 2) with every bit of its significand drawn.
constexpr int SINGLE_FRACTION_SHIFT = 8;
constexpr double SINGLE_FRACTION_UNIT = 0x1p-23;
constexpr int DOUBLE_TAIL_SHIFT = 2;
// The two parts meet without overlap: 23 bits of one draw reach down to 2^-23, and the 29 bits
// left of another stay below 2^29 * 2^-52 = 2^-23, so their sum is exact.
constexpr double DOUBLE_TAIL_UNIT = 0x1p-52;

// The shortest digits that read back as the same value. to_chars writes no terminating null, so
// the string is built from the start and the end it returns.
std::string as_text(double value) {
  char text[32];
  return {text, std::to_chars(text, text + sizeof text, value).ptr};
}

// A condition of 0 means that none was chosen, which only double precision allows; any other value
// has to lie from 1 to the precision's limit.
std::string condition_refusal(const system_options& options) {
  const double k = options.condition;
  const bool single = options.precision == precision_kind::single_precision;
  const double largest = single ? MAX_SINGLE_CONDITION : MAX_CONDITION;
  if (k == 0.0) {
    if (single)
      return "single precision needs a chosen condition from 1 to " + as_text(largest) +
             ": the condition of a drawn A A^T is left to chance and may be beyond float32";
    return {};
  }
  // Written as a negation so that a NaN, for which every comparison is false, is refused here; an
  // infinity passes this test and fails the next.
  if (!(k >= 1.0))
    return "the condition " + as_text(k) + " is refused: it must be a number of at least 1";
  if (!(k <= largest))
    return "the condition " + as_text(k) + " is refused: above " + as_text(largest) + " M " +
           (single ? "rounded to float32 " : "") + "is not positive definite in every mode";
  return {};
}

// Runs after condition_refusal, so a condition that is not 0 is already known to be in range.
std::string failure_refusal(int order, const system_options& options) {
  if (options.failure == failure_kind::none) return {};
  if (options.condition == 0.0)
    return "a failure on purpose needs a chosen condition: it replaces the smallest eigenvalue";
  if (order == 1) return "a failure on purpose needs an order of 2 or more";
  return {};
}

std::string order_refusal(int order, const system_options& options) {
  if (served_by(order, &options)) return {};
  const std::string refused = "the order " + std::to_string(order) + " is refused: ";
  const std::string other_solutions =
      "with the solution ones or random, from 1 to " + std::to_string(MAX_ORDER);
  if (options.solution != solution_kind::rule)
    return refused + "the order must be a whole number " + other_solutions +
           ", or 0 or less for a file holding only the order";
  return refused + order_accepted() + " (" + other_solutions + ")";
}

// Each bound is the last enumerator accepted: one added after it is refused until the bound here
// is moved.
bool known_enums(const system_options& options) {
  const auto within = [](auto value, auto last) {
    return static_cast<int>(value) >= 0 && static_cast<int>(value) <= static_cast<int>(last);
  };
  return within(options.spectrum, spectrum_mode::random) &&
         within(options.solution, solution_kind::random) &&
         within(options.precision, precision_kind::single_precision) &&
         within(options.failure, failure_kind::indefinite);
}

// A of the seed, in one range of rows for each thread, then every block of A A^T.
void form_drawn_matrix(working_set& ws, int n, unsigned seed, int threads) {
  std::atomic<int> next{0};
  run_on_threads(threads, [&] {
    // Range p ends where range p + 1 begins, so every row is drawn once: 10 rows on 4 threads
    // split at 0, 2, 5, 7 and 10. The product is taken in 64 bits before the division.
    for (int p = next++; p < threads; p = next++)
      draw_factor_rows(ws.a, n, static_cast<int>(static_cast<long long>(p) * n / threads),
                       static_cast<int>(static_cast<long long>(p + 1) * n / threads), seed);
  });
}

void form_gram(working_set& ws, int n, int threads) {
  const gram_kernel& kernel = runnable_gram_kernels().front();
  std::atomic<int> next{0};
  run_on_threads(threads, [&] {
    for (int t = next++; t < gram_blocks(n); t = next++)
      form_gram_block(ws.a, ws.system.m, n, kernel, gram_block_at(t, n));
  });
}

// The reflections' vectors are kept in m, which the Gram matrix overwrites once B is formed.
// For an indefinite M the last column of B goes to `negative` and leaves zeros in B.
void form_chosen_factor(working_set& ws, int n, const system_options& options, rand_sequence& draws,
                        int threads, vector& negative) {
  vector tau = {};
  vector lambda;
  draw_reflections(n, draws, ws.system.m, tau);
  spectrum_values(n, options.condition, options.spectrum, draws, lambda);
  // Replaced only after the spectrum is drawn, so the same number of draws is used up and a random
  // solution is the same as without the failure.
  if (options.failure == failure_kind::singular) lambda[n - 1] = 0.0;
  form_spectrum_factor(ws.system.m, tau, lambda, n, ws.a, threads);
  if (options.failure != failure_kind::indefinite) return;
  // A column c of B adds c c^T to B B^T. With zeros in its place the Gram matrix lacks that term,
  // and subtract_outer_product then takes it away once, which turns its sign.
  for (int i = 0; i < n; ++i) {
    negative[i] = ws.a.at(i, n - 1);
    ws.a.at(i, n - 1) = 0.0;
  }
}

// M = B B^T - q q^T: each entry's sum, with the zeros of B's last column, less q[i] q[j].
void subtract_outer_product(matrix& m, const vector& q, int n) {
  // Both mirror entries get the one result computed from the lower triangle, so M stays symmetric
  // bit for bit.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) m[j][i] = m[i][j] = m[i][j] - q[i] * q[j];
}

double to_single(double value) {
  return static_cast<float>(value);
}

void fill_solution_of(solution_kind kind, precision_kind precision, rand_sequence& draws, vector& x,
                      int n) {
  switch (kind) {
    case solution_kind::rule:
      fill_solution(x, n);
      return;
    case solution_kind::ones:
      std::fill(x, x + n, 1.0);
      return;
    case solution_kind::random:
      // Single precision takes one draw for each component and double takes two, so from the
      // second component on the two precisions use different draws of the same seed.
      for (int i = 0; i < n; ++i) {
        x[i] = 1.0 + (draws.next() >> SINGLE_FRACTION_SHIFT) * SINGLE_FRACTION_UNIT;
        // A statement of its own keeps the two draws in order; within one expression the compiler
        // could take either first.
        if (precision == precision_kind::double_precision)
          x[i] = x[i] + (draws.next() >> DOUBLE_TAIL_SHIFT) * DOUBLE_TAIL_UNIT;
      }
      return;
  }
}

}  // namespace

// The first reason found is returned. The enums are checked before the condition, whose limit
// depends on the precision, and the failure after the condition it needs.
std::string options_refusal(int order, const system_options& options) {
  if (options.seed == 0)
    return "the seed 0 is refused: the generator takes 0 as 1, as the C library's srand does, so "
           "it would give the system of the seed 1";
  if (!known_enums(options)) return "the options name a spectrum, solution or precision unknown";
  if (std::string why = condition_refusal(options); !why.empty()) return why;
  if (std::string why = failure_refusal(order, options); !why.empty()) return why;
  return order_refusal(order, options);
}

void build_system_of_options(working_set& ws, int n, const system_options& options, int threads) {
  const float_environment environment;
  // Resolved before any work is split, since form_drawn_matrix divides by the number of threads.
  threads = threads_or_all(threads);
  rand_sequence draws(options.seed);
  if (options.condition == 0.0) {
    form_drawn_matrix(ws, n, options.seed, threads);
    // The factor was drawn from the seed itself, not through `draws`, so its n * n draws are
    // passed over here: for n = 3 a random solution begins with the tenth.
    draws.skip(static_cast<long long>(n) * n);
  }
  vector negative;
  if (options.condition != 0.0) form_chosen_factor(ws, n, options, draws, threads, negative);
  form_gram(ws, n, threads);
  linear_system& s = ws.system;
  // `negative` is filled only by form_chosen_factor; options_refusal turns away a failure without
  // a chosen condition, so it is set whenever this runs.
  if (options.failure == failure_kind::indefinite) subtract_outer_product(s.m, negative, n);
  s.order = n;
  const bool single = options.precision == precision_kind::single_precision;
  // M is rounded before b is formed, so that b is summed from the entries M really holds; b is
  // then summed in double and rounded once at the end.
  if (single)
    for (int i = 0; i < n; ++i) std::transform(s.m[i], s.m[i] + n, s.m[i], to_single);
  fill_solution_of(options.solution, options.precision, draws, s.x, n);
  form_rhs(s.m, s.x, s.b, n);
  if (single) std::transform(s.b, s.b + n, s.b, to_single);
}

}  // namespace gen_test_system::detail
