// The strips of a symmetric M with each value formatted once: the very records that formatting
// every entry gives, whichever order the strips are formed in, and a stop at a record of unusual
// length wherever that record is formatted.
#include "paired_strips.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "test_system.h"

using namespace gen_test_system::detail;

namespace {

constexpr int ROWS = paired_strips::STRIP_ROWS;

class paired_text : public ::testing::Test {
 protected:
  std::unique_ptr<linear_system> system = std::make_unique<linear_system>();

  // Values of every sign and many exponents, all of the usual length, the same at i, j and j, i.
  void fill_symmetric(int n) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        const double v = ((i + 1) * (j + 3) % 17 - 8) * std::ldexp(0.3, (i * 7 + j) % 61 - 30);
        system->m[i][j] = system->m[j][i] = v;
      }
    }
  }

  std::string expected_strip(const paired_strips& strips, int n, int k) const {
    std::string text;
    char record[MATRIX_RECORD_MAX_LENGTH];
    for (int i = strips.first_row(k); i < strips.end_row(k); ++i) {
      for (int j = 0; j < n; ++j)
        text.append(record, put_matrix_record(record, i, j, system->m[i][j]) - record);
    }
    return text;
  }
};

// Formed in file order, every strip takes the blocks the strips above filled; in reverse order,
// none is filled yet, so each strip formats those values itself; and alternately, a mix.
std::vector<int> strip_order(const char* name, int count) {
  std::vector<int> order;
  const std::string kind = name;
  for (int k = 0; k < count; ++k) order.push_back(k);
  if (kind == "reverse") std::reverse(order.begin(), order.end());
  if (kind == "odd first")
    std::stable_partition(order.begin(), order.end(), [](int k) { return k % 2 == 1; });
  return order;
}

TEST_F(paired_text, EveryOrderOfStripsGivesTheRecordsOfEachEntry) {
  // 157 leaves a last strip of one row; 12 is a single strip; 100 a last one of four rows.
  for (const int n : {12, 100, 157}) {
    fill_symmetric(n);
    for (const char* order : {"file order", "reverse", "odd first"}) {
      paired_strips strips(system->m, n);
      ASSERT_EQ(strips.count(), (n + ROWS - 1) / ROWS);
      std::vector<char> text(paired_strips::TEXT_CAPACITY);
      for (const int k : strip_order(order, strips.count())) {
        ASSERT_TRUE(strips.form(k, text.data(), {})) << n << ' ' << order << ' ' << k;
        const std::string expected = expected_strip(strips, n, k);
        ASSERT_EQ(std::string(text.data(), expected.size()), expected)
            << n << ' ' << order << " strip " << k;
      }
    }
  }
}

TEST_F(paired_text, StopsAtARecordOfUnusualLengthWhereverItIsFormatted) {
  // M[50][3] and M[3][50] have a three-digit exponent. In file order strip 0 formats it among its
  // own entries; formed first, strip 4 (rows 48 to 59) formats it in place of the block above.
  const int n = 100;
  fill_symmetric(n);
  system->m[50][3] = system->m[3][50] = 1e100;
  std::vector<char> text(paired_strips::TEXT_CAPACITY);
  {
    paired_strips strips(system->m, n);
    EXPECT_FALSE(strips.form(0, text.data(), {}));
  }
  {
    paired_strips strips(system->m, n);
    EXPECT_TRUE(strips.form(1, text.data(), {}));
    EXPECT_FALSE(strips.form(50 / ROWS, text.data(), {}));
  }
}

}  // namespace
