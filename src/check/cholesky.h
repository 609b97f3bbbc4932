// The Cholesky factorization M = L L^T of a system matrix, through LAPACK: whether M is positive
// definite, an estimate of its condition number, and a backward-stable solve.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

#include "test_system.h"

namespace gen_test_system::detail {

// Doubles that start at one alignment, whatever the allocator gives: OpenBLAS's kernels sum in an
// order that depends on where an array starts, so that the same call on the same values would
// otherwise give other digits on another call. The values are not kept on a resize.
class lapack_buffer {
 public:
  static constexpr std::size_t ALIGNMENT = 64;
  void resize(std::size_t count);
  double* data() { return values_.get(); }
  const double* data() const { return values_.get(); }
  double& operator[](std::size_t i) { return values_[i]; }
  const double& operator[](std::size_t i) const { return values_[i]; }

 private:
  struct release {
    void operator()(double* values) const { std::free(values); }
  };
  std::unique_ptr<double[], release> values_;
};

struct cholesky_factor {
  int n = 0;
  // The factor, n x n, with leading dimension n. M is symmetric, so LAPACK's column-major view
  // of it is M itself; only the lower triangle of that view is used.
  lapack_buffer l;
};

// Factors the leading n x n block of m into `factor`. Returns -1 when it succeeds, otherwise
// the row of the first pivot that is not positive: there the leading block of that size and one
// more is not positive definite.
int factor_cholesky(matrix_rows m, int n, cholesky_factor& factor);

// An estimate of the condition number kappa_1(M) = ||M||_1 ||M^-1||_1 from the factor and
// ||M||_1 (LAPACK's dpocon, Higham's estimator of ||M^-1||_1). It is never above the exact value
// and, in practice, within a factor of 3 of it. Infinity when M is singular to working precision.
double condition_estimate(const cholesky_factor& factor, double m_one_norm);

// Solves M x = b with the factor.
void cholesky_solve(const cholesky_factor& factor, const double* b, double* x);

}  // namespace gen_test_system::detail
