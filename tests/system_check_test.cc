// The checker: a whole file passes, and each way a file can be damaged is named at its first line.
#include "system_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "system_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int N = 100;

// The system file of order N, written once.
const std::string& original() {
  static const std::string text = [] {
    temp_dir dir;
    auto ws = std::make_unique<working_set>();
    build_test_system(*ws, N);
    const fs::path path = dir.path() / "system.txt";
    write_system_file(path.c_str(), N, ws->m, ws->b);
    return read_file(path);
  }();
  return text;
}

// The offset where line `line` (counting from 1) starts, its line feed included.
std::size_t line_start(const std::string& text, long line) {
  std::size_t pos = 0;
  for (long l = 1; l < line; ++l) pos = text.find('\n', pos + (l > 1));
  return pos;
}

std::string record_line(const std::string& text, long line) {
  const std::size_t start = line_start(text, line) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

void replace_line(std::string& text, long line, const std::string& record) {
  const std::size_t start = line_start(text, line) + 1;
  text.replace(start, text.find('\n', start) - start, record);
}

long matrix_line(int i, int j) {
  return 2 + static_cast<long>(i) * N + j;
}
long rhs_line(int i) {
  return 2 + static_cast<long>(N) * N + i;
}

std::string matrix_record(int i, int j, double v) {
  char text[64];
  return std::string(text + 1, put_matrix_record(text, i, j, v));
}

double value_on(const std::string& text, long line) {
  return std::stod(record_line(text, line).substr(line <= 1 + N * N ? 8 : 4));
}

system_check checked(const std::string& text) {
  auto file = std::make_unique<working_set>();
  auto rebuilt = std::make_unique<working_set>();
  return check_system_text(text, *file, *rebuilt);
}

TEST(system_check, GeneratedFileIsValidAndThisBuilds) {
  const system_check c = checked(original());
  ASSERT_TRUE(c.valid) << c.fault_line << ": " << c.fault;
  EXPECT_EQ(c.order, N);
  EXPECT_TRUE(c.same_as_this_build);
  EXPECT_GT(c.m_norm, 0.0);
  EXPECT_GT(c.b_norm, 0.0);
}

TEST(system_check, OrdersOfZeroOrLessStandAlone) {
  for (const char* text : {"0", "-5", "-2147483648"}) EXPECT_TRUE(checked(text).valid) << text;
  const system_check c = checked("0\n  0   0  1.00000000000000000000e+00");
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.fault_line, 2);
}

struct damage {
  const char* label;
  std::function<void(std::string&)> apply;
  long line;           // the first line at fault
  const char* reason;  // a piece of the message
};

void PrintTo(const damage& d, std::ostream* os) {
  *os << d.label;
}

class damaged_file : public ::testing::TestWithParam<damage> {};

TEST_P(damaged_file, IsNamedAtItsFirstFaultyLine) {
  std::string text = original();
  GetParam().apply(text);
  const system_check c = checked(text);
  EXPECT_FALSE(c.valid);
  EXPECT_EQ(c.fault_line, GetParam().line) << c.fault;
  EXPECT_NE(c.fault.find(GetParam().reason), std::string::npos) << c.fault;
  EXPECT_LT(c.fault.size(), 300u) << "a message quotes the file only in part";
}

INSTANTIATE_TEST_SUITE_P(
    Damage, damaged_file,
    ::testing::Values(
        damage{"Empty", [](std::string& t) { t.clear(); }, 1, "expected the order"},
        damage{"Binary",
               [](std::string& t) {
                 t = std::string(
                     "\x7f"
                     "ELF\0\1\2",
                     7);
               },
               1, "expected the order"},
        damage{"OrderWithSign", [](std::string& t) { t.insert(0, "+"); }, 1, "expected the order"},
        damage{"OrderWithZero", [](std::string& t) { t.insert(0, "0"); }, 1, "expected the order"},
        damage{"OrderNotGenerated", [](std::string& t) { t.replace(0, 3, "50"); }, 1,
               "not one this program generates"},
        damage{"CarriageReturns",
               [](std::string& t) {
                 for (std::size_t p = t.find('\n'); p != std::string::npos; p = t.find('\n', p + 2))
                   t.insert(p, "\r");
               },
               1, "expected the order"},
        damage{"CutAtARecord", [](std::string& t) { t.erase(line_start(t, rhs_line(N - 1))); },
               rhs_line(N - 1), "the file ends; expected b[99]"},
        damage{"CutInARecord",
               [](std::string& t) { t.erase(line_start(t, matrix_line(40, 2)) + 20); },
               matrix_line(40, 2), "expected M[40][2]"},
        damage{"FinalLineFeed", [](std::string& t) { t += "\n"; }, rhs_line(N),
               "expected the end of the file"},
        damage{"OneDigitEdited",
               [](std::string& t) {
                 std::string r = record_line(t, matrix_line(3, 5));
                 r[9] = r[9] == '1' ? '2' : '1';
                 replace_line(t, matrix_line(3, 5), r);
               },
               matrix_line(3, 5), "expected M[3][5] as"},
        damage{"RowsSwapped",
               [](std::string& t) {
                 const std::string row3 = t.substr(line_start(t, matrix_line(3, 0)), N * 36);
                 const std::string row7 = t.substr(line_start(t, matrix_line(7, 0)), N * 36);
                 t.replace(line_start(t, matrix_line(7, 0)), N * 36, row3);
                 t.replace(line_start(t, matrix_line(3, 0)), N * 36, row7);
               },
               matrix_line(3, 0), "expected M[3][0]"},
        damage{"RowsSwappedAndRenumbered",
               [](std::string& t) {
                 for (int j = 0; j < N; ++j) {
                   const double a = value_on(t, matrix_line(3, j)),
                                b = value_on(t, matrix_line(7, j));
                   replace_line(t, matrix_line(3, j), matrix_record(3, j, b));
                   replace_line(t, matrix_line(7, j), matrix_record(7, j, a));
                 }
               },
               matrix_line(3, 0), "differs from M[0][3] on line 5"},
        damage{"NegativeDiagonal",
               [](std::string& t) {
                 replace_line(t, matrix_line(2, 2),
                              matrix_record(2, 2, -value_on(t, matrix_line(2, 2))));
               },
               matrix_line(2, 2), "M[2][2] is negative"},
        damage{"RightHandSideOffByOneUlp",
               [](std::string& t) {
                 char r[64];
                 const double b5 = value_on(t, rhs_line(5));
                 replace_line(t, rhs_line(5),
                              std::string(r + 1, put_rhs_record(r, 5, std::nextafter(b5, 1e300))));
               },
               rhs_line(5), "b[5] is not M * x"},
        damage{"MegabyteLine",
               [](std::string& t) {
                 t.insert(line_start(t, matrix_line(9, 9)) + 20, std::string(1 << 20, '7'));
               },
               matrix_line(9, 9), "expected M[9][9]"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(system_check, ValidFileOfAnotherBuildIsReportedNotRefused) {
  // Another platform's rand gives other numbers: a system that obeys every rule but differs.
  auto ws = std::make_unique<working_set>();
  build_test_system(*ws, N);
  ws->m[0][1] = ws->m[1][0] = ws->m[0][1] + 1.0;
  form_rhs(ws->m, ws->x, ws->b, N);
  temp_dir dir;
  const fs::path path = dir.path() / "other.txt";
  ASSERT_EQ(write_system_file(path.c_str(), N, ws->m, ws->b), "");
  const system_check c = checked(read_file(path));
  ASSERT_TRUE(c.valid) << c.fault;
  EXPECT_FALSE(c.same_as_this_build);
  EXPECT_EQ(c.first_difference_line, matrix_line(0, 1));
}

class solution : public ::testing::Test {
 protected:
  std::unique_ptr<working_set> file = std::make_unique<working_set>();
  std::unique_ptr<working_set> rebuilt = std::make_unique<working_set>();
  system_check check = check_system_text(original(), *file, *rebuilt);
  vector x_hat{};

  std::string values(const std::function<double(int)>& x, bool with_indices) {
    std::string text;
    for (int i = 0; i < N; ++i)
      text += (with_indices ? std::to_string(i) + " " : "") + std::to_string(x(i)) + "\n";
    return text;
  }
};

TEST_F(solution, ExactAnswerPassesInEitherForm) {
  for (bool with_indices : {false, true}) {
    ASSERT_EQ(read_solution(values([](int) { return 1.0; }, with_indices), N, x_hat), "");
    const solution_score s = score_solution(*file, check, x_hat);
    EXPECT_EQ(s.max_error, 0.0);
    EXPECT_EQ(s.relative_error, 0.0);
    EXPECT_TRUE(s.passed) << s.scaled_residual;
  }
}

TEST_F(solution, WrongAnswerFails) {
  ASSERT_EQ(
      read_solution(values([](int i) { return 1.0 + (i == 7 ? 1e-3 : 0.0); }, false), N, x_hat),
      "");
  const solution_score s = score_solution(*file, check, x_hat);
  EXPECT_NEAR(s.max_error, 1e-3, 1e-12);
  EXPECT_FALSE(s.passed) << s.scaled_residual;
}

TEST_F(solution, NotANumberFails) {
  ASSERT_EQ(read_solution("nan " + values([](int) { return 1.0; }, false).substr(9), N, x_hat), "");
  EXPECT_FALSE(score_solution(*file, check, x_hat).passed);
}

TEST_F(solution, MalformedAnswersAreRefused) {
  EXPECT_NE(read_solution("1 2 3", N, x_hat).find("holds 3 numbers"), std::string::npos);
  EXPECT_NE(read_solution(values([](int) { return 1.0; }, false) + "1", N, x_hat)
                .find("holds 101 numbers"),
            std::string::npos);
  EXPECT_NE(read_solution("1 x", N, x_hat).find("\"x\", is not a number"), std::string::npos);
  std::string shifted = values([](int) { return 1.0; }, true);
  shifted.replace(0, 1, "5");
  EXPECT_NE(read_solution(shifted, N, x_hat).find("line 1 should begin with its index 0"),
            std::string::npos);
}

const fs::path CHECKER = CHECK_TEST_SYSTEM_PATH;

TEST(check_test_system, CommandLine) {
  temp_dir dir;
  write_file(dir.path() / "system.txt", original());
  std::string broken = original();
  broken += "\n";
  write_file(dir.path() / "broken.txt", broken);
  std::string ones, twos;
  for (int i = 0; i < N; ++i) ones += "1 ", twos += "2 ";
  write_file(dir.path() / "right.txt", ones);
  write_file(dir.path() / "wrong.txt", twos);
  struct call {
    std::vector<std::string> args;
    int status;
    const char* out;  // a piece of standard output, or of standard error where it says "!"
  };
  const call calls[] = {
      {{"--help"}, 0, "usage: check_test_system"},
      {{"--version"}, 0, "check_test_system 1."},
      {{}, 2, "!usage:"},
      {{"a", "b", "c"}, 2, "!usage:"},
      {{"--frobnicate"}, 2, "!usage:"},
      {{"missing.txt"}, 2, "!cannot open 'missing.txt': No such file or directory"},
      {{"."}, 2, "!cannot read '.': Is a directory"},
      {{"system.txt"}, 0, "order: 100\nnorm of M: "},
      {{"system.txt"}, 0, "valid\nbyte for byte what this build writes\n"},
      {{"broken.txt"}, 1, "invalid: line 10102: expected the end of the file"},
      {{"system.txt", "right.txt"}, 0, "PASSED"},
      {{"system.txt", "wrong.txt"}, 1, "FAILED"},
      {{"system.txt", "broken.txt"}, 1, "!'broken.txt': it holds"},
      {{"system.txt", "missing.txt"}, 2, "!cannot open 'missing.txt'"},
  };
  for (const call& c : calls) {
    const run_result r = run_program(CHECKER, c.args, "", dir.path());
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    const bool on_err = c.out[0] == '!';
    const std::string& stream = on_err ? r.err : r.out;
    EXPECT_NE(stream.find(c.out + on_err), std::string::npos) << shown << "\n" << stream;
    if (on_err) {
      EXPECT_EQ(r.err.rfind("check_test_system: ", 0), 0u) << shown << r.err;
    }
  }
}

}  // namespace
