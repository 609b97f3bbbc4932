// Every tile kernel this CPU runs, block by block, against the plain in-order sum.
#include "gram_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "plain_reference.h"

using namespace gen_test_system::detail;

namespace {

struct square {
  matrix cells;
};

constexpr unsigned char UNTOUCHED = 0x7f;

// Sizes at and around every runnable kernel's tile edges, as the kernel table gives them, a panel,
// the blocks and the slices of k, with a few primes and the capacity.
std::vector<int> sizes() {
  std::set<int> edges{1, 2, 3, PANEL_ROWS, GRAM_BLOCK, 2 * GRAM_BLOCK, 97, 251, MAX_ORDER};
  for (const gram_kernel& kernel : runnable_gram_kernels())
    edges.insert({kernel.rows, kernel.cols, 2 * kernel.rows, 3 * kernel.cols, kernel.k_slice,
                  2 * kernel.k_slice});
  std::set<int> around;
  for (const int e : edges)
    for (const int n : {e - 1, e, e + 1})
      if (n >= 1 && n <= MAX_ORDER) around.insert(n);
  return {around.begin(), around.end()};
}

class every_kernel : public ::testing::TestWithParam<int> {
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
  const int n = GetParam();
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
    // From the last block to the first: each writes entries of its own, in any order.
    for (int t = gram_blocks(n) - 1; t >= 0; --t)
      form_gram_block(*copy, m->cells, n, kernel, gram_block_at(t, n));
    for (int i = 0; i < MAX_ORDER; ++i)
      for (int j = 0; j < MAX_ORDER; ++j)
        ASSERT_EQ(std::memcmp(&m->cells[i][j], &plain->cells[i][j], sizeof(double)), 0)
            << "at " << i << "," << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, every_kernel, ::testing::ValuesIn(sizes()),
                         [](const auto& info) { return "n" + std::to_string(info.param); });

}  // namespace
