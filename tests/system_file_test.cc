// The layout of the system file, shown on small systems whose every byte can be read.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>

#include "records.h"
#include "test_support.h"
#include "test_system.h"

using namespace gen_test_system::detail;

namespace {

class system_file : public ::testing::Test {
 protected:
  temp_dir dir;
  std::unique_ptr<working_set> ws = std::make_unique<working_set>();
  std::string path = (dir.path() / "system.txt").string();

  std::string written(int n) {
    EXPECT_EQ(write_system_file(path.c_str(), n, ws->system.m, ws->system.b), "");
    return read_file(path);
  }
};

TEST_F(system_file, RecordsOfASmallSystem) {
  ws->system.m[0][0] = 0.0;
  ws->system.m[0][1] = -1.5;
  ws->system.m[1][0] = 1e-300;
  ws->system.m[1][1] = 12345678.875;
  ws->system.b[0] = -0.0;
  ws->system.b[1] = DBL_MAX;
  EXPECT_EQ(written(2),
            "2"
            "\n  0   0  0.00000000000000000000e+00"
            "\n  0   1 -1.50000000000000000000e+00"
            "\n  1   0  1.00000000000000002506e-300"
            "\n  1   1  1.23456788750000000000e+07"
            "\n  0 -0.00000000000000000000e+00"
            "\n  1  1.79769313486231570815e+308");
}

TEST_F(system_file, IndexFieldsAreThreeWide) {
  const int n = 700;
  for (int i = 0; i < n; ++i) ws->system.b[i] = i;
  const std::string text = written(n);
  const std::string tail = "\n699  6.99000000000000000000e+02";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find("\n 99  99 "), std::string::npos);
  EXPECT_EQ(text.size(), 3 + 700u * 700u * 36 + 700u * 32);
}

TEST_F(system_file, OrderOfZeroOrLessIsTheWholeFile) {
  EXPECT_EQ(written(0), "0");
  EXPECT_EQ(written(-42), "-42");
}

TEST_F(system_file, ReplacesAnExistingFile) {
  write_file(path, std::string(100'000, 'x'));
  EXPECT_EQ(written(0), "0");
}

TEST_F(system_file, FailuresNameTheFileAndTheReason) {
  const std::string missing = (dir.path() / "none" / "system.txt").string();
  EXPECT_EQ(write_system_file(missing.c_str(), 0, ws->system.m, ws->system.b),
            "cannot open '" + missing + "': No such file or directory; no file was created");
  EXPECT_EQ(write_system_file("/dev/full", 100, ws->system.m, ws->system.b),
            "cannot write '/dev/full': No space left on device");
}

}  // namespace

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
