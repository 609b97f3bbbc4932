// The records of the system file: each one exactly what the C library's "%3d %3d % .20e" forms,
// for every index a file can hold.
#include "records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "test_system.h"

using namespace gen_test_system::detail;

namespace {

TEST(system_file_records, MatchTheLibraryFormatForEveryIndex) {
  char text[64], expected[64];
  for (int i = 0; i < MAX_ORDER; ++i) {
    const double value = (i % 2 ? -1.0 : 1.0) * (i + 0.1) * 1e-3;
    std::snprintf(expected, sizeof expected, "\n%3d %3d % .20e", i, MAX_ORDER - 1 - i, value);
    ASSERT_EQ(std::string(text, put_matrix_record(text, i, MAX_ORDER - 1 - i, value)), expected);
    std::snprintf(expected, sizeof expected, "\n%3d % .20e", i, value);
    ASSERT_EQ(std::string(text, put_rhs_record(text, i, value)), expected);
  }
}

TEST(system_file_records, RunsOfRecordsAreTheRecordsOneByOne) {
  // Values of the usual length, and in rows 2 and 5 ones of another: three-digit exponents,
  // infinity and nan, after which the row goes on. Ranges from any record to any other, across
  // rows and into b.
  const int n = 7;
  auto system = std::make_unique<linear_system>();
  for (int i = 0; i < n; ++i) {
    system->b[i] = -std::ldexp(1.0 + i, 3 * i - 9);
    for (int j = 0; j < n; ++j) system->m[i][j] = std::ldexp(0.7 + i - j, 5 * j - 2 * i);
  }
  system->m[2][3] = 1e100;
  system->m[5][0] = -INFINITY;
  system->m[5][6] = NAN;
  system->b[4] = 1e-200;
  const system_records records{n, system->m, system->b};
  std::vector<std::string> one_by_one;
  char record[MATRIX_RECORD_MAX_LENGTH];
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      one_by_one.emplace_back(record, put_matrix_record(record, i, j, system->m[i][j]));
  }
  for (int i = 0; i < n; ++i)
    one_by_one.emplace_back(record, put_rhs_record(record, i, system->b[i]));
  std::vector<char> text(records.count() * MATRIX_RECORD_MAX_LENGTH);
  for (long long first = 0; first <= records.count(); ++first) {
    for (long long last = first; last <= records.count(); ++last) {
      std::string expected;
      for (long long r = first; r < last; ++r) expected += one_by_one[r];
      char* const end = put_records(records, first, last, text.data());
      ASSERT_EQ(std::string(text.data(), end), expected) << first << ' ' << last;
    }
  }
}

}  // namespace
