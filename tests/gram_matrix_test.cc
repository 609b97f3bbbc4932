// Every tile kernel this CPU runs, on every thread count, against the plain in-order sum.
#include "gram_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "plain_reference.h"

using namespace gen_test_system::detail;

namespace {

struct square {
  matrix cells;
};

constexpr unsigned char UNTOUCHED = 0x7f;

struct gram_case {
  int n;
  int threads;
};

void PrintTo(const gram_case& c, std::ostream* os) {
  *os << "n=" << c.n << " threads=" << c.threads;
}

class every_kernel : public ::testing::TestWithParam<gram_case> {
 protected:
  static void SetUpTestSuite() {
    a = std::make_unique<factor_matrix>();
    // Magnitudes spread over 2^-20 .. 2^20 make any other order of summation change the digits.
    std::mt19937_64 draw(42);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
    std::uniform_int_distribution<int> exponent(-20, 20);
    for (int i = 0; i < MAX_ORDER; ++i)
      for (int k = 0; k < MAX_ORDER; ++k) a->at(i, k) = std::ldexp(mantissa(draw), exponent(draw));
  }
  static std::unique_ptr<factor_matrix> a;
};
std::unique_ptr<factor_matrix> every_kernel::a;

TEST_P(every_kernel, MatchesThePlainSumBitForBit) {
  const int n = GetParam().n;
  const int threads = GetParam().threads;
  const factor_matrix& factor = *a;
  auto plain = std::make_unique<square>();
  std::memset(plain.get(), UNTOUCHED, sizeof *plain);
  auto entry = [&](int i, int k) { return factor.at(i, k); };
  auto cell = [&](int i, int j) -> double& { return plain->cells[i][j]; };
  plain_gram(entry, cell, n);
  // Rows of the factor past n hold anything; entries of m outside the leading block must stay as
  // they were.
  auto copy = std::make_unique<factor_matrix>();
  std::memset(copy.get(), UNTOUCHED, sizeof *copy);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) copy->at(i, k) = factor.at(i, k);
  for (const gram_kernel& kernel : runnable_gram_kernels()) {
    SCOPED_TRACE(kernel.name);
    auto m = std::make_unique<square>();
    std::memset(m.get(), UNTOUCHED, sizeof *m);
    form_gram(*copy, m->cells, n, kernel, threads);
    for (int i = 0; i < MAX_ORDER; ++i)
      for (int j = 0; j < MAX_ORDER; ++j)
        ASSERT_EQ(std::memcmp(&m->cells[i][j], &plain->cells[i][j], sizeof(double)), 0)
            << "at " << i << "," << j;
  }
}

// Sizes around every kernel's tile edges (4, 6, 8, 16) and the blocks (48), primes, and the
// capacity.
INSTANTIATE_TEST_SUITE_P(Sizes, every_kernel,
                         ::testing::Values(gram_case{1, 1}, gram_case{2, 2}, gram_case{3, 1},
                                           gram_case{4, 3}, gram_case{5, 1}, gram_case{6, 2},
                                           gram_case{7, 1}, gram_case{8, 1}, gram_case{9, 4},
                                           gram_case{15, 2}, gram_case{16, 1}, gram_case{17, 3},
                                           gram_case{23, 5}, gram_case{31, 1}, gram_case{32, 8},
                                           gram_case{33, 2}, gram_case{47, 2}, gram_case{48, 3},
                                           gram_case{49, 2}, gram_case{95, 4}, gram_case{97, 16},
                                           gram_case{100, 1}, gram_case{251, 3}, gram_case{700, 1},
                                           gram_case{700, 15}, gram_case{699, 64}),
                         [](const auto& info) {
                           std::ostringstream name;
                           name << "n" << info.param.n << "_threads" << info.param.threads;
                           return name.str();
                         });

}  // namespace
