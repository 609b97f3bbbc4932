// Column j of Q is H_0 H_1 ... H_j e_j: the reflections after H_j leave e_j as it is, as they act
// only on coordinates past j. Columns are formed side by side in groups, each lane its own
// column; a reflection a column does not yet reach finds zeros there and leaves them exactly as
// they are, so the group applies every reflection up to its last column's to all of its lanes.
#include "conditioned_factor.h"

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

// The loops are one body, inlined into a function for each instruction set (as the Gram kernel's
// tiles are) and chosen once at run time; without contraction every variant rounds alike.
#define GEN_TEST_SYSTEM_INLINE inline __attribute__((always_inline))

// s = the ascending i-sum, from k on, of v[i] y[i] for each lane.
GEN_TEST_SYSTEM_INLINE void dot_group(const double* __restrict v, int k, int n,
                                      const double* __restrict y, double* __restrict s) {
  for (int c = 0; c < GROUP; ++c) s[c] = 0.0;
  for (int i = k; i < n; ++i)
    for (int c = 0; c < GROUP; ++c) s[c] = s[c] + v[i] * y[i * GROUP + c];
}

// y = H_k y for each lane, given s, its dot with v_k: f = tau_k s, then y[i] = y[i] - f v_k[i].
// In the same sweep of the rows, the dot of the next reflection, k_next < k, is summed into s in
// ascending order: its rows below k first, as H_k leaves them, then each row once H_k has made it.
GEN_TEST_SYSTEM_INLINE void reflect_group(const double* __restrict v, double tau, int k,
                                          const double* __restrict v_next, int k_next, int n,
                                          double* __restrict y, double* __restrict s) {
  double f[GROUP];
  for (int c = 0; c < GROUP; ++c) f[c] = tau * s[c];
  if (v_next == nullptr) {
    for (int i = k; i < n; ++i)
      for (int c = 0; c < GROUP; ++c) y[i * GROUP + c] = y[i * GROUP + c] - f[c] * v[i];
    return;
  }
  for (int c = 0; c < GROUP; ++c) s[c] = 0.0;
  for (int i = k_next; i < k; ++i)
    for (int c = 0; c < GROUP; ++c) s[c] = s[c] + v_next[i] * y[i * GROUP + c];
  for (int i = k; i < n; ++i)
    for (int c = 0; c < GROUP; ++c) {
      const double updated = y[i * GROUP + c] - f[c] * v[i];
      y[i * GROUP + c] = updated;
      s[c] = s[c] + v_next[i] * updated;
    }
}

// The reflection to apply after H_k: the next one below k that is not the identity, or -1.
int next_reflection(const double* tau, int k) {
  for (--k; k >= 0 && tau[k] == 0.0; --k) {
  }
  return k;
}

// y = H_0 ... H_last y for each lane, the last reflection first.
GEN_TEST_SYSTEM_INLINE void reflect_columns(const matrix& v, const double* tau, int n, int last,
                                            double* y) {
  double s[GROUP];
  int k = next_reflection(tau, last + 1);
  if (k >= 0) dot_group(v[k], k, n, y, s);
  while (k >= 0) {
    const int k_next = next_reflection(tau, k);
    reflect_group(v[k], tau[k], k, k_next >= 0 ? v[k_next] : nullptr, k_next, n, y, s);
    k = k_next;
  }
}

using reflect_columns_fn = void (*)(const matrix&, const double*, int, int, double*);

void reflect_columns_baseline(const matrix& v, const double* tau, int n, int last, double* y) {
  reflect_columns(v, tau, n, last, y);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void reflect_columns_avx2(const matrix& v, const double* tau, int n,
                                                          int last, double* y) {
  reflect_columns(v, tau, n, last, y);
}

__attribute__((target("avx512f"))) void reflect_columns_avx512(const matrix& v, const double* tau,
                                                               int n, int last, double* y) {
  reflect_columns(v, tau, n, last, y);
}
#endif

reflect_columns_fn widest_reflect_columns() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) return reflect_columns_avx512;
  if (__builtin_cpu_supports("avx2")) return reflect_columns_avx2;
#endif
  return reflect_columns_baseline;
}

void form_group(const matrix& v, const double* tau, const double* lambda, int n, int first,
                factor_matrix& b) {
  const auto y = std::make_unique<double[]>(static_cast<std::size_t>(n) * GROUP);
  const int columns = std::min(GROUP, n - first);
  for (int c = 0; c < columns; ++c) y[(first + c) * GROUP + c] = 1.0;
  static const reflect_columns_fn reflect = widest_reflect_columns();
  reflect(v, tau, n, std::min(first + columns - 1, n - 2), y.get());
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
