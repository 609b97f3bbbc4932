// The records of the system file: each one exactly what the C library's "%3d %3d % .20e" forms,
// for every index a file can hold.
#include "records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
