// LAPACK is called through its Fortran symbols, declared here: they are what every LAPACK build
// exports, while a C header for them is an extra package that a machine may lack. Fortran passes
// every argument by address and the length of each character argument after the others.
#include "cholesky.h"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace gen_test_system::detail {

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
             std::size_t uplo_length);
void dpocon_(const char* uplo, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info, std::size_t uplo_length);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             double* b, const int* ldb, int* info, std::size_t uplo_length);
}

namespace {

constexpr char LOWER = 'L';

}  // namespace

int factor_cholesky(matrix_rows m, int n, cholesky_factor& factor) {
  factor.n = n;
  factor.l.resize(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) std::copy(m[i], m[i] + n, factor.l.data() + static_cast<long>(i) * n);
  int info = 0;
  dpotrf_(&LOWER, &n, factor.l.data(), &n, &info, 1);
  // info > 0: the leading minor of order info is not positive definite; its last row is info - 1.
  return info > 0 ? info - 1 : -1;
}

double condition_estimate(const cholesky_factor& factor, double m_one_norm) {
  const int n = factor.n;
  std::vector<double> work(3 * static_cast<std::size_t>(n));
  std::vector<int> iwork(n);
  double reciprocal = 0.0;
  int info = 0;
  dpocon_(&LOWER, &n, factor.l.data(), &n, &m_one_norm, &reciprocal, work.data(), iwork.data(),
          &info, 1);
  return reciprocal > 0.0 ? 1.0 / reciprocal : std::numeric_limits<double>::infinity();
}

void cholesky_solve(const cholesky_factor& factor, const double* b, double* x) {
  const int n = factor.n;
  const int one = 1;
  std::copy(b, b + n, x);
  int info = 0;
  dpotrs_(&LOWER, &n, &one, factor.l.data(), &n, x, &n, &info, 1);
}

}  // namespace gen_test_system::detail
