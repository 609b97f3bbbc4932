// The system built in its own M: the bits of the working set's build at any order and thread
// count, whether or not the last panel of the factor is whole, and nothing written past row n.
#include "system_in_place.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "same_bits.h"
#include "test_system.h"

using namespace gen_test_system::detail;

namespace {

constexpr unsigned char UNTOUCHED = 0x7f;

struct system_arrays {
  matrix m;
  vector x;
  vector b;
};

TEST(in_place, GivesTheWorkingSetsBitsAndLeavesTheRowsPastTheOrder) {
  // 688 ends on a whole panel, 689 and 700 have a last panel of their own; 457 ends inside a band.
  for (const int n : {100, 457, 688, 689, 699, 700}) {
    const auto ws = std::make_unique<working_set>();
    build_test_system(*ws, n);
    for (const int threads : {1, 2, 3, 5, 0}) {
      SCOPED_TRACE(testing::Message() << "order " << n << ", " << threads << " threads");
      const auto s = std::make_unique<system_arrays>();
      std::memset(static_cast<void*>(s.get()), UNTOUCHED, sizeof *s);
      build_test_system_in_place(s->m, s->x, s->b, n, threads);
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
          ASSERT_TRUE(same_bits(s->m[i][j], ws->system.m[i][j])) << i << "," << j;
        ASSERT_TRUE(same_bits(s->b[i], ws->system.b[i])) << i;
        ASSERT_TRUE(same_bits(s->x[i], ws->system.x[i])) << i;
      }
      const auto* past = reinterpret_cast<const unsigned char*>(s->m[n]);
      const auto* end = reinterpret_cast<const unsigned char*>(s->m + MAX_ORDER);
      for (; past < end; ++past) ASSERT_EQ(*past, UNTOUCHED);
    }
  }
}

TEST(in_place, AnOrderOfZeroOrLessWritesNothing) {
  for (const int n : {0, -1}) {
    const auto s = std::make_unique<system_arrays>();
    std::memset(static_cast<void*>(s.get()), UNTOUCHED, sizeof *s);
    build_test_system_in_place(s->m, s->x, s->b, n);
    const auto* bytes = reinterpret_cast<const unsigned char*>(s.get());
    for (std::size_t k = 0; k < sizeof *s; ++k) ASSERT_EQ(bytes[k], UNTOUCHED) << n;
  }
}

}  // namespace
