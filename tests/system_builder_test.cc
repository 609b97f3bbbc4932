// The construction of the system: properties that hold for every order, and the same golden bytes
// whatever number of CPUs the work is shared out among.
#include "system_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "parallel.h"
#include "random_draws.h"
#include "same_bits.h"
#include "test_support.h"
#include "test_system.h"

using namespace gen_test_system::detail;

namespace fs = std::filesystem;

namespace {

// Working sets are 7.5 MiB each: on the heap, one per build.
std::unique_ptr<working_set> built(int n) {
  auto ws = std::make_unique<working_set>();
  build_test_system(*ws, n);
  return ws;
}

class every_order : public ::testing::TestWithParam<int> {};

TEST_P(every_order, SystemMatrixIsSymmetricBitForBitWithNonNegativeDiagonal) {
  const int n = GetParam();
  const auto ws = built(n);
  for (int i = 0; i < n; ++i) {
    ASSERT_GE(ws->system.m[i][i], 0.0) << i;
    for (int j = 0; j < i; ++j)
      ASSERT_TRUE(same_bits(ws->system.m[i][j], ws->system.m[j][i])) << i << "," << j;
  }
}

TEST_P(every_order, FactorEntriesLieInTheirRange) {
  const int n = GetParam();
  const auto ws = built(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      ASSERT_GE(ws->a.at(i, j), -5.0);
      ASSERT_LE(ws->a.at(i, j), 5.0);
    }
}

TEST_P(every_order, RightHandSideIsTheAscendingSumOfTheRowTimesX) {
  const int n = GetParam();
  const auto ws = built(n);
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum = sum + ws->system.x[j] * ws->system.m[i][j];
    ASSERT_TRUE(same_bits(ws->system.b[i], sum)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, every_order, ::testing::Values(100, 123, 199, 300, 701 - 2, 700));

TEST(construction, BelowTwoHundredTheRightHandSideIsTheRowSum) {
  for (int n : {100, 150, 199}) {
    const auto ws = built(n);
    for (int i = 0; i < n; ++i) {
      double row_sum = 0.0;
      for (int j = 0; j < n; ++j) row_sum = row_sum + ws->system.m[i][j];
      ASSERT_TRUE(same_bits(ws->system.b[i], row_sum)) << n << ": " << i;
    }
  }
}

TEST(construction, KnownSolutionCountsUpToTheHundredsOfTheOrder) {
  struct solution {
    int n;
    std::vector<double> start;  // x[0] ..
    double last;                // x[n - 1]
  };
  const solution cases[] = {{100, {1, 1, 1}, 1},
                            {199, {1, 1, 1}, 1},
                            {200, {1, 2, 1, 2}, 2},
                            {299, {1, 2, 1}, 1},
                            {300, {1, 2, 3, 1}, 3},
                            {457, {1, 2, 3, 4, 1}, 1},
                            {700, {1, 2, 3, 4, 5, 6, 7, 1, 2}, 7}};
  for (const solution& c : cases) {
    const auto ws = built(c.n);
    for (std::size_t i = 0; i < c.start.size(); ++i)
      EXPECT_EQ(ws->system.x[i], c.start[i]) << c.n << ": " << i;
    EXPECT_EQ(ws->system.x[c.n - 1], c.last) << c.n;
  }
}

TEST(construction, DrawsAreConsumedTheOrderToARow) {
  // Row 1 of order 200 starts with draw 200, which order 300 puts in row 0, column 200.
  const auto small = built(200);
  const auto large = built(300);
  for (int j = 0; j < 100; ++j)
    ASSERT_TRUE(same_bits(small->a.at(1, j), large->a.at(0, 200 + j))) << j;
  EXPECT_FALSE(same_bits(small->a.at(1, 0), large->a.at(1, 0)));
}

TEST(construction, DrawMappingKeepsOnlyTheSinglePrecisionRounding) {
  const auto ws = built(100);
  rand_sequence draws(RANDOM_SEED);
  for (int k = 0; k < 100 * 100; ++k) {
    const long r = draws.next();
    // Round r to 24 significant bits, ties to even, by integer arithmetic alone.
    long f = r;
    int shift = 0;
    while ((f >> shift) >= (1L << 24)) ++shift;
    if (shift > 0) {
      const long unit = 1L << shift, rest = f & (unit - 1), down = f - rest;
      f = rest > unit / 2 || (rest == unit / 2 && ((down >> shift) & 1)) ? down + unit : down;
    }
    const double expected = 10.0 * (static_cast<double>(f) / 2147483648.0 - 0.5);
    ASSERT_TRUE(same_bits(ws->a.at(k / 100, k % 100), expected)) << "draw " << k << ": " << r;
  }
}

TEST(construction, OrderOfZeroOrLessLeavesTheWorkingSetAlone) {
  for (int n : {0, -1, -700}) {
    auto ws = std::make_unique<working_set>();
    std::memset(static_cast<void*>(ws.get()), 0x5a, sizeof *ws);
    const auto before = std::make_unique<working_set>(*ws);
    build_test_system(*ws, n);
    EXPECT_EQ(std::memcmp(ws.get(), before.get(), sizeof *ws), 0) << n;
  }
}

TEST(construction, NeverReseedsNorAdvancesTheCallersRand) {
  for (int n : {0, 100, 700}) {
    std::srand(1);
    const int first = std::rand();
    std::srand(1);
    built(n);
    EXPECT_EQ(std::rand(), first) << n;
  }
}

TEST(construction, TheSpentFactorIsReadByNoTaskLeft) {
  // What the builder calls spent may be overwritten at any moment after: spoiled after every task,
  // it must leave M and b as they are without it.
  for (const int n : {100, 457}) {
    const auto plain = built(n);
    auto ws = std::make_unique<working_set>();
    system_builder builder(*ws, n, 3);
    while (builder.run_one_task()) {
      const std::span<char> spent = builder.spent_factor();
      std::memset(spent.data(), 0xff, spent.size());
    }
    EXPECT_EQ(builder.spent_factor().size(), sizeof ws->a) << n;
    EXPECT_EQ(std::memcmp(&plain->system, &ws->system, sizeof ws->system), 0) << n;
  }
}

// The CPUs decide how many pieces A is drawn in and how many threads build and write.
TEST(every_cpu_count, WritesTheGoldenBytes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  temp_dir dir;
  for (int cpus = 1; cpus <= std::min(4, available_cpus()); ++cpus) {
    for (int order : {100, 300}) {
      const fs::path path = dir.path() / ("system" + std::to_string(cpus) + ".txt");
      EXPECT_EXIT(std::exit(run_on_first_cpus(cpus) && both_ways_golden(order, path) ? 0 : 1),
                  ::testing::ExitedWithCode(0), "")
          << cpus << " CPUs, order " << order;
    }
  }
}

// In a fresh process: an order too small to share starts no helper, whatever the count asked
// for, while a large one may start helpers up to the CPUs.
bool small_orders_stay_on_the_caller() {
  auto ws = std::make_unique<working_set>();
  build_test_system(*ws, MIN_ORDER, 10'000);
  if (live_helpers() != 0) return false;
  build_test_system(*ws, MAX_ORDER, 10'000);
  return live_helpers() < available_cpus();
}

TEST(threads_for_an_order, AreNoMoreThanItsWorkPaysFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(small_orders_stay_on_the_caller() ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

}  // namespace
