// The checker's condition estimate, held against kappa_1(M) from the exact inverse: never above
// it, and never below a third of it.
#include "cholesky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>

#include "system_check.h"
#include "test_support.h"
#include "test_system.h"

using namespace gen_test_system::detail;

// For the exact inverse that the condition estimate is held against.
extern "C" void dpotri_(const char* uplo, const int* n, double* a, const int* lda, int* info,
                        std::size_t uplo_length);

namespace {

constexpr int N = CHECKED_ORDER;

// The exact kappa_1(M) from the inverse, against which the estimate is held.
double exact_condition(const linear_system& s, double m_norm) {
  const int n = s.order;
  cholesky_factor factor;
  EXPECT_EQ(factor_cholesky(s.m, n, factor), -1);
  int info = 0;
  dpotri_("L", &n, factor.l.data(), &n, &info, 1);
  EXPECT_EQ(info, 0);
  double inverse_norm = 0.0;
  for (int j = 0; j < n; ++j) {  // column j of the inverse: its lower part, then row j's left part
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
      sum += std::fabs(i >= j ? factor.l[static_cast<std::size_t>(j) * n + i]
                              : factor.l[static_cast<std::size_t>(i) * n + j]);
    inverse_norm = std::max(inverse_norm, sum);
  }
  return m_norm * inverse_norm;
}

TEST(system_check, ConditionEstimateIsALowerBoundWithinAFactorOfThree) {
  for (const int n : {N, 300}) {
    auto system = std::make_unique<linear_system>();
    const system_check c = check_system_text(n == N ? original() : generated_text(n), *system);
    ASSERT_TRUE(c.valid) << c.fault;
    const double exact = exact_condition(*system, c.m_norm);
    EXPECT_LE(c.condition, exact * (1 + 1e-6)) << n;
    EXPECT_GE(c.condition, exact / 3) << n;
  }
}

}  // namespace
