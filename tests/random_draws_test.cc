// The program's own generator: the C library's rand() sequence, reached by stepping or by jumping.
#include "random_draws.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace gen_test_system::detail;

namespace {

constexpr long long DRAWS_OF_LARGEST_ORDER = static_cast<long long>(MAX_ORDER) * MAX_ORDER;

// rand() after srand(853) with glibc, at a few positions: the file's digits rest on these.
TEST(rand_sequence, KnownDrawsAfterTheSeed) {
  struct known {
    long long position;
    int value;
  };
  const known cases[] = {{0, 390038220},   {1, 1799015328},   {2, 1377552401},    {3, 70488209},
                         {699, 352641108}, {700, 1706074975}, {489999, 722180927}};
  rand_sequence draws(RANDOM_SEED);
  long long position = 0;
  for (const known& c : cases) {
    for (; position < c.position; ++position) draws.next();
    EXPECT_EQ(draws.next(), c.value) << "draw " << c.position;
    ++position;
  }
}

#ifdef __GLIBC__
TEST(rand_sequence, MatchesTheCLibrarysRandForEverySeedKind) {
  // 853 over all the draws of the largest order and beyond; 0, which the library takes as 1; and
  // seeds whose bits make a negative first word.
  struct seeded {
    unsigned seed;
    long long draws;
  };
  const seeded cases[] = {{RANDOM_SEED, DRAWS_OF_LARGEST_ORDER + 100'000},
                          {0, 10'000},
                          {1, 10'000},
                          {2147483647U, 10'000},
                          {2147483648U, 10'000},
                          {4294967295U, 10'000}};
  for (const seeded& c : cases) {
    std::srand(c.seed);
    rand_sequence draws(c.seed);
    for (long long k = 0; k < c.draws; ++k)
      ASSERT_EQ(draws.next(), std::rand()) << c.seed << ": " << k;
  }
}
#endif

TEST(rand_sequence, JumpsLandWhereSteppingDoes) {
  // Around the lags (3, 31, 34), where stepping gives way to jumping, around rows of the largest
  // order, its last draw and past it; from the seeded state and from one already moved on.
  const long long counts[] = {0,
                              1,
                              2,
                              3,
                              30,
                              31,
                              32,
                              33,
                              34,
                              2047,
                              2048,
                              2049,
                              4095,
                              4096,
                              699 * 700,
                              700 * 700 - 1,
                              DRAWS_OF_LARGEST_ORDER,
                              1'234'567};
  for (const long long before : {0LL, 5LL, 31LL, 3000LL}) {
    for (const long long count : counts) {
      rand_sequence stepped(RANDOM_SEED), jumped(RANDOM_SEED);
      for (long long k = 0; k < before; ++k) stepped.next(), jumped.next();
      for (long long k = 0; k < count; ++k) stepped.next();
      jumped.skip(count);
      for (int k = 0; k < 40; ++k)
        ASSERT_EQ(jumped.next(), stepped.next()) << before << " + " << count << ", then " << k;
    }
  }
}

TEST(rand_sequence, BlocksAreTheNextOutputsInTurn) {
  for (const int count : {1, 30, 31, 700, 1023, 1024, 1025, 3000}) {
    rand_sequence one_by_one(RANDOM_SEED), in_blocks(RANDOM_SEED);
    std::vector<std::int32_t> block(count);
    for (int round = 0; round < 3; ++round) {
      in_blocks.next_block(block.data(), count);
      for (int k = 0; k < count; ++k) ASSERT_EQ(block[k], one_by_one.next()) << count << ": " << k;
    }
    EXPECT_EQ(in_blocks.next(), one_by_one.next()) << count;
  }
}

TEST(draw_factor_rows, AnySplitOfTheRowsGivesTheSameFactor) {
  for (const int n : {100, 123, 700}) {
    auto whole = std::make_unique<factor_matrix>();
    auto pieces = std::make_unique<factor_matrix>();
    draw_factor_rows(*whole, n, 0, n);
    // Pieces drawn last first, with empty and one-row pieces among them.
    const int cuts[] = {n, n - 1, n / 2 + 1, n / 2, n / 2, 17, 1, 0};
    for (int c = 0; c + 1 < static_cast<int>(std::size(cuts)); ++c)
      draw_factor_rows(*pieces, n, cuts[c + 1], cuts[c]);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(pieces->at(i, k)),
                  std::bit_cast<std::uint64_t>(whole->at(i, k)))
            << n << ": " << i << "," << k;
  }
}

}  // namespace
