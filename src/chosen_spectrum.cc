// Column j of Q is H_0 H_1 ... H_j e_j: the reflections after H_j leave e_j as it is, as they act
// only on coordinates past j. Columns are formed side by side in groups, each lane its own
// column; a reflection a column does not yet reach finds zeros there and leaves them exactly as
// they are, so the group applies every reflection up to its last column's to all of its lanes.
#include "chosen_spectrum.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

#include "own_arithmetic.h"
#include "parallel.h"

namespace gen_test_system::detail {

namespace {

// A draw r, 0 .. 2^31 - 1, as an exact double in [0, 1) and in [-1, 1).
constexpr double DRAW_UNIT = 0x1p-31;
constexpr double DRAW_HALF_UNIT = 0x1p-30;

// Columns of Q formed side by side: a row of a group fills a few vector registers.
constexpr int GROUP = 32;

#if defined(__x86_64__)
#define GEN_TEST_SYSTEM_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define GEN_TEST_SYSTEM_VECTOR_CLONES
#endif

// y = H_k y for each lane of the group: s = the ascending i-sum of v_k[i] y[i], f = tau_k s, then
// y[i] = y[i] - f v_k[i], every product and sum rounded on its own.
GEN_TEST_SYSTEM_VECTOR_CLONES
void reflect_group(const double* v, double tau, int k, int n, double* y) {
  double s[GROUP] = {};
  for (int i = k; i < n; ++i)
    for (int c = 0; c < GROUP; ++c) s[c] = s[c] + v[i] * y[i * GROUP + c];
  for (int c = 0; c < GROUP; ++c) s[c] = tau * s[c];
  for (int i = k; i < n; ++i)
    for (int c = 0; c < GROUP; ++c) y[i * GROUP + c] = y[i * GROUP + c] - s[c] * v[i];
}

void form_group(const matrix& v, const double* tau, const double* lambda, int n, int first,
                factor_matrix& b) {
  const auto y = std::make_unique<double[]>(static_cast<std::size_t>(n) * GROUP);
  const int columns = std::min(GROUP, n - first);
  for (int c = 0; c < columns; ++c) y[(first + c) * GROUP + c] = 1.0;
  for (int k = std::min(first + columns - 1, n - 2); k >= 0; --k)
    if (tau[k] != 0.0) reflect_group(v[k], tau[k], k, n, y.get());
  for (int c = 0; c < columns; ++c) {
    const double root = std::sqrt(lambda[first + c]);
    for (int i = 0; i < n; ++i) b.at(i, first + c) = y[i * GROUP + c] * root;
  }
}

}  // namespace

void spectrum_values(int n, double k, spectrum_mode mode, rand_sequence& draws, double* lambda) {
  lambda[0] = 1.0;
  if (n == 1) return;
  const double smallest = 1.0 / k;
  const double spread = 1.0 - smallest;
  const double log_k = own_log(k);
  const double last = n - 1;
  for (int i = 1; i < n - 1; ++i) {
    switch (mode) {
      case spectrum_mode::one_large:
        lambda[i] = smallest;
        break;
      case spectrum_mode::one_small:
        lambda[i] = 1.0;
        break;
      case spectrum_mode::geometric:
        lambda[i] = own_negative_power(log_k, i / last);
        break;
      case spectrum_mode::arithmetic:
        lambda[i] = smallest + spread * ((last - i) / last);
        break;
      case spectrum_mode::random:
        lambda[i] = own_negative_power(log_k, draws.next() * DRAW_UNIT);
        break;
    }
  }
  lambda[n - 1] = smallest;
}

void draw_reflections(int n, rand_sequence& draws, matrix& v, double* tau) {
  for (int k = 0; k + 1 < n; ++k) {
    double norm = 0.0;
    for (int i = k; i < n; ++i) {
      v[k][i] = draws.next() * DRAW_HALF_UNIT - 1.0;
      norm = norm + v[k][i] * v[k][i];
    }
    tau[k] = norm == 0.0 ? 0.0 : 2.0 / norm;
  }
}

// The last columns take the most reflections: they are handed out first.
void form_spectrum_factor(const matrix& v, const double* tau, const double* lambda, int n,
                          factor_matrix& b, int threads) {
  const int groups = (n + GROUP - 1) / GROUP;
  std::atomic<int> next{groups - 1};
  run_on_threads(threads, [&] {
    for (int g = next--; g >= 0; g = next--) form_group(v, tau, lambda, n, g * GROUP, b);
  });
}

}  // namespace gen_test_system::detail
