// The checker's stage: a whole file passes, each way a file can be damaged is named at its first
// line, and a solution is judged both by its residual and by its forward error.
#include "system_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "gen_test_system/gen_test_system.h"
#include "records.h"
#include "same_bits.h"
#include "test_support.h"

using namespace gen_test_system::detail;

namespace {

constexpr int N = CHECKED_ORDER;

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
  return matrix_record_line(N, i, j);
}
long rhs_line(int i) {
  return rhs_record_line(N, i);
}

std::string matrix_record(int i, int j, double v) {
  char text[MATRIX_RECORD_MAX_LENGTH];
  return std::string(text + 1, put_matrix_record(text, i, j, v));
}

std::string rhs_record(int i, double v) {
  char text[RHS_RECORD_MAX_LENGTH];
  return std::string(text + 1, put_rhs_record(text, i, v));
}

double value_on(const std::string& text, long line) {
  const int prefix = line < rhs_line(0) ? MATRIX_PREFIX_LENGTH : RHS_PREFIX_LENGTH;
  return std::stod(record_line(text, line).substr(prefix - 1));
}

// The check of `text`, which the library's reading of the same text as a stream must agree with:
// the same verdict, and for a fault the same line and words.
system_check checked(const std::string& text, const check_options& options = {}) {
  auto system = std::make_unique<linear_system>();
  const system_check c = check_system_text(text, *system, options);
  std::istringstream in(text);
  gen_test_system::test_system read;
  gen_test_system::file_report report;
  const gen_test_system::error e =
      gen_test_system::read_test_system(in, read, &report, {.strict = options.strict});
  EXPECT_EQ(!e, c.valid) << e.message;
  if (!c.valid) {
    EXPECT_EQ(e.what, gen_test_system::error::kind::invalid_system);
    EXPECT_EQ(e.line, c.fault_line);
    EXPECT_EQ(e.message, c.fault);
  } else {
    EXPECT_EQ(read.order, c.order);
    EXPECT_EQ(report.same_as_this_build, c.same_as_this_build);
    EXPECT_EQ(report.first_difference_line, c.first_difference_line);
    if (c.order > 0) {
      EXPECT_GT(read.condition, 0.0) << "the C++ read gives kappa_1";
    }
  }
  // The C interface's read, which leaves kappa_1 unknown where it can, judges every file alike;
  // only a file this build wrote escapes the factorization.
  check_options deferring = options;
  deferring.estimate_condition = false;
  auto deferred_system = std::make_unique<linear_system>();
  const system_check d = check_system_text(text, *deferred_system, deferring);
  EXPECT_EQ(d.valid, c.valid);
  EXPECT_EQ(d.fault_line, c.fault_line);
  EXPECT_EQ(d.fault, c.fault);
  EXPECT_EQ(d.same_as_this_build, c.same_as_this_build);
  EXPECT_EQ(d.first_difference_line, c.first_difference_line);
  EXPECT_EQ(d.m_norm, c.m_norm);
  EXPECT_EQ(d.b_norm, c.b_norm);
  if (c.valid && c.order > 0) {
    EXPECT_EQ(d.condition == 0.0, c.same_as_this_build) << d.condition;
  }
  return c;
}

TEST(system_check, GeneratedFilesAreValidAndThisBuilds) {
  // 304 is the order whose M is nearest to singular (kappa_1 about 1e15): still positive definite.
  for (const int n : {N, 304, MAX_ORDER}) {
    const system_check c = checked(n == N ? original() : generated_text(n));
    ASSERT_TRUE(c.valid) << n << ": " << c.fault_line << ": " << c.fault;
    EXPECT_EQ(c.order, n);
    EXPECT_TRUE(c.same_as_this_build) << n;
    EXPECT_GT(c.m_norm, 0.0);
    EXPECT_GT(c.b_norm, 0.0);
    EXPECT_GE(c.condition, 1.0);
  }
}

// A file this build wrote is known by its bytes alone, without parsing a value: what the read
// gives must still be exactly what making the system gives, for the orders the independent
// digests vouch for and beyond.
TEST(system_check, ThisBuildsFileReadsAsTheMadeSystemBitForBit) {
  for (const int n : {MIN_ORDER, 300, 555, MAX_ORDER}) {
    gen_test_system::test_system made;
    ASSERT_FALSE(gen_test_system::make_test_system(n, made));
    const std::string text = generated_text(n);
    for (const golden_system& g : golden_systems())
      if (g.order == n) {
        EXPECT_EQ(sha256_of_text(text), g.sha256) << n;
      }
    auto read = std::make_unique<linear_system>();
    const system_check c =
        check_system_text(text, *read, {.strict = true, .estimate_condition = false});
    ASSERT_TRUE(c.valid) << n << ": " << c.fault;
    EXPECT_TRUE(c.same_as_this_build);
    EXPECT_EQ(c.condition, 0.0) << "M of this build's file is not factored";
    EXPECT_GT(c.m_norm, 0.0);
    EXPECT_GT(c.b_norm, 0.0);
    ASSERT_EQ(read->order, n);
    long differing = 0;
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) differing += !same_bits(read->m[i][j], made.at(i, j));
      differing += !same_bits(read->b[i], made.b[static_cast<std::size_t>(i)]);
      differing += !same_bits(read->x[i], made.x[static_cast<std::size_t>(i)]);
    }
    EXPECT_EQ(differing, 0) << n;
  }
}

TEST(system_check, OrdersOfZeroOrLessStandAlone) {
  for (const char* text : {"0", "-5", "-2147483648"}) {
    const system_check c = checked(text, {.strict = true});
    EXPECT_TRUE(c.valid && c.same_as_this_build) << text;
  }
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
  EXPECT_FALSE(has_raw_control_bytes(c.fault)) << c.fault;
}

void edit_digit(std::string& t, long line) {
  std::string r = record_line(t, line);
  r[9] = r[9] == '1' ? '2' : '1';
  replace_line(t, line, r);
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
               1, R"(found "\x7fELF\x00\x01\x02")"},
        damage{"OrderWithSign", [](std::string& t) { t.insert(0, "+"); }, 1, "expected the order"},
        damage{"OrderWithZero", [](std::string& t) { t.insert(0, "0"); }, 1, "expected the order"},
        damage{"OrderNotGenerated", [](std::string& t) { t.replace(0, 3, "50"); }, 1,
               "the order 50 is not one this program generates: the order must be a whole number "
               "from 100 to 700, or 0 or less for a file holding only the order"},
        damage{"CarriageReturns",
               [](std::string& t) {
                 for (std::size_t p = t.find('\n'); p != std::string::npos; p = t.find('\n', p + 2))
                   t.insert(p, "\r");
               },
               1, R"(found "100\r")"},
        damage{"EscapeInARecord",
               [](std::string& t) { t.insert(line_start(t, matrix_line(4, 4)) + 3, "\x1b[2J"); },
               matrix_line(4, 4), R"(found "  \x1b[2J4   4 )"},
        damage{"CutAtARecord", [](std::string& t) { t.erase(line_start(t, rhs_line(N - 1))); },
               rhs_line(N - 1), "the file ends; expected b[99]"},
        damage{"CutInARecord",
               [](std::string& t) { t.erase(line_start(t, matrix_line(40, 2)) + 20); },
               matrix_line(40, 2), "expected M[40][2]"},
        // One line feed at the end is what editors leave; more than that is not.
        damage{"TwoFinalLineFeeds", [](std::string& t) { t += "\n\n"; }, rhs_line(N),
               "expected the end of the file"},
        damage{"FinalCarriageReturn", [](std::string& t) { t += "\r\n"; }, rhs_line(N - 1),
               R"(e+03\r")"},
        damage{"OneDigitEdited", [](std::string& t) { edit_digit(t, matrix_line(3, 5)); },
               matrix_line(3, 5), "expected M[3][5] as \"%3d %3d % .20e\" writes the value found"},
        // The 21st digit is below a double's precision: the value read keeps its bits, but
        // the record is not what the writer forms, so a file is compared by its bytes.
        damage{"LastDigitEdited",
               [](std::string& t) {
                 std::string r = record_line(t, matrix_line(0, 1));
                 char& digit = r[r.size() - 5];
                 digit = digit == '1' ? '2' : '1';
                 replace_line(t, matrix_line(0, 1), r);
               },
               matrix_line(0, 1), "expected M[0][1] as \"%3d %3d % .20e\" writes the value found"},
        damage{"OneDigitInTheLastRecord", [](std::string& t) { edit_digit(t, rhs_line(N - 1)); },
               rhs_line(N - 1), "b[99] is not M * x summed in order"},
        damage{"RowsSwapped",
               [](std::string& t) {
                 const std::string row3 = t.substr(line_start(t, matrix_line(3, 0)), N * 36);
                 const std::string row7 = t.substr(line_start(t, matrix_line(7, 0)), N * 36);
                 t.replace(line_start(t, matrix_line(7, 0)), N * 36, row3);
                 t.replace(line_start(t, matrix_line(3, 0)), N * 36, row7);
               },
               matrix_line(3, 0), "expected M[3][0] as \"  3   0 "},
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
        damage{"WrongIndexAboveTheDiagonal",
               [](std::string& t) { replace_line(t, matrix_line(3, 5), matrix_record(3, 6, 1.0)); },
               matrix_line(3, 5), "writes it, beginning \"  3   5 \"; found \"  3   6 "},
        // The fault earlier in the file is named, whichever kind it is.
        damage{"AsymmetryBeforeABrokenRecord",
               [](std::string& t) {
                 replace_line(t, matrix_line(5, 3), matrix_record(5, 3, 1.0));
                 t.insert(line_start(t, matrix_line(50, 50)) + 5, "x");
               },
               matrix_line(5, 3), "M[5][3] differs from M[3][5]"},
        damage{"BrokenRecordBeforeAnAsymmetry",
               [](std::string& t) {
                 replace_line(t, matrix_line(50, 3), matrix_record(50, 3, 1.0));
                 t.insert(line_start(t, matrix_line(5, 5)) + 5, "x");
               },
               matrix_line(5, 5), "expected M[5][5]"},
        damage{"NegativeDiagonal",
               [](std::string& t) {
                 replace_line(t, matrix_line(2, 2),
                              matrix_record(2, 2, -value_on(t, matrix_line(2, 2))));
               },
               matrix_line(2, 2), "M[2][2] is negative"},
        damage{"NotANumberOnTheDiagonal",
               [](std::string& t) {
                 replace_line(t, matrix_line(2, 2),
                              matrix_record(2, 2, std::numeric_limits<double>::quiet_NaN()));
               },
               matrix_line(2, 2), "M[2][2] is not a finite number"},
        damage{"RightHandSideOffByOneUlp",
               [](std::string& t) {
                 const double b5 = value_on(t, rhs_line(5));
                 replace_line(t, rhs_line(5), rhs_record(5, std::nextafter(b5, 1e300)));
               },
               rhs_line(5), "b[5] is not M * x"},
        damage{
            "MegabyteLine",
            [](std::string&
                   t) { t.insert(line_start(t, matrix_line(9, 9)) + 20, std::string(1 << 20, '7')); },
            matrix_line(9, 9), "expected M[9][9]"}),
    [](const auto& info) { return std::string(info.param.label); });

// The expected text of a wrong record is the record that belongs there, not the value found put
// under the expected indices.
TEST(system_check, WrongRecordShowsTheRecordThatBelongsThere) {
  struct moved {
    long line;         // where a record is put
    long taken;        // the line it is taken from
    const char* name;  // the entry that belongs there
  };
  // b[10] is known from M, M[4][1] from M[1][4] before it.
  for (const moved& m : {moved{rhs_line(10), rhs_line(20), "b[10]"},
                         moved{matrix_line(4, 1), matrix_line(4, 2), "M[4][1]"}}) {
    std::string text = original();
    replace_line(text, m.line, record_line(text, m.taken));
    const system_check c = checked(text);
    EXPECT_EQ(c.fault_line, m.line);
    const std::string expected =
        "expected " + std::string(m.name) + " as \"" + record_line(original(), m.line) + "\"";
    EXPECT_NE(c.fault.find(expected), std::string::npos) << c.fault;
  }
}

// Systems edited consistently (b formed again from the edited M), each written as this build
// writes files.
struct edit {
  const char* label;
  std::function<void(working_set&)> apply;
  bool strict;
  bool valid;
  long line;           // the line at fault, or the first line that differs from this build
  const char* reason;  // a piece of the message, if invalid
};

void PrintTo(const edit& e, std::ostream* os) {
  *os << e.label;
}

class edited_system : public ::testing::TestWithParam<edit> {};

TEST_P(edited_system, IsJudgedByItsNumbers) {
  const system_check c = checked(edited_text(GetParam().apply), {.strict = GetParam().strict});
  EXPECT_EQ(c.valid, GetParam().valid) << c.fault;
  if (c.valid) {
    EXPECT_FALSE(c.same_as_this_build);
    EXPECT_EQ(c.first_difference_line, GetParam().line);
  } else {
    EXPECT_EQ(c.fault_line, GetParam().line) << c.fault;
    EXPECT_NE(c.fault.find(GetParam().reason), std::string::npos) << c.fault;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Edits, edited_system,
    ::testing::Values(
        // Another platform's rand gives other numbers: a system that obeys every rule but
        // differs, reported, not refused, unless the check is strict.
        edit{"AnotherBuild", other_build, false, true, matrix_line(0, 1), ""},
        edit{"AnotherBuildStrict", other_build, true, false, matrix_line(0, 1),
             "not what this build writes for the order 100"},
        edit{"NotANumber", not_a_number, false, false, matrix_line(2, 3),
             "M[2][3] is not a finite number"},
        edit{"Infinity",
             [](working_set& ws) { set_pair(ws, 2, 3, std::numeric_limits<double>::infinity()); },
             false, false, matrix_line(2, 3), "M[2][3] is not a finite number"},
        // Symmetric with a positive diagonal, but no longer positive definite.
        edit{"Indefinite", indefinite, false, false, matrix_line(1, 1),
             "M is not positive definite: its Cholesky factorization fails at the pivot M[1][1]"}),
    [](const auto& info) { return std::string(info.param.label); });

class solution : public ::testing::Test {
 protected:
  std::unique_ptr<linear_system> system = std::make_unique<linear_system>();
  system_check check = check_system_text(original(), *system);
  vector x_hat{};

  std::string values(const std::function<double(int)>& x, bool with_indices) {
    std::string text;
    for (int i = 0; i < N; ++i)
      text += (with_indices ? std::to_string(i) + " " : "") + std::to_string(x(i)) + "\n";
    return text;
  }

  gen_test_system::score score(const std::function<double(int)>& x) {
    vector v;
    for (int i = 0; i < N; ++i) v[i] = x(i);
    return score_answer(*system, check, v);
  }
};

TEST_F(solution, ExactAnswerPassesInEitherForm) {
  for (bool with_indices : {false, true}) {
    ASSERT_EQ(parse_solution(values([](int) { return 1.0; }, with_indices), N, x_hat), "");
    const gen_test_system::score s = score_answer(*system, check, x_hat);
    EXPECT_EQ(s.largest_error, 0.0);
    EXPECT_EQ(s.relative_error, 0.0);
    EXPECT_EQ(s.forward_error_ratio, 0.0);
    EXPECT_TRUE(s.passed()) << s.scaled_residual;
  }
}

TEST_F(solution, ReferenceSolvePassesBoth) {
  vector x;
  cholesky_solution(*system, x);
  const gen_test_system::score s = score_answer(*system, check, x);
  EXPECT_GT(s.largest_error, 0.0);
  EXPECT_TRUE(s.residual_passed) << s.scaled_residual;
  EXPECT_TRUE(s.forward_error_passed) << s.forward_error_ratio;
}

// Only the forward error shows an answer that is consistent but not accurate.
TEST_F(solution, ConsistentButInaccurateAnswerFailsTheForwardError) {
  const std::vector<double> x = inaccurate_answer(*system, check);
  const gen_test_system::score s = score([&](int i) { return x[i]; });
  EXPECT_TRUE(s.residual_passed) << s.scaled_residual;
  EXPECT_FALSE(s.forward_error_passed) << s.forward_error_ratio;
  EXPECT_FALSE(s.passed());
}

TEST_F(solution, SloppyAnswerFailsBoth) {
  const gen_test_system::score s = score([](int i) { return 1.0 + (i == 7 ? 1e-3 : 0.0); });
  EXPECT_NEAR(s.largest_error, 1e-3, 1e-12);
  EXPECT_FALSE(s.residual_passed) << s.scaled_residual;
  EXPECT_FALSE(s.forward_error_passed) << s.forward_error_ratio;
}

TEST_F(solution, NotANumberFails) {
  ASSERT_EQ(parse_solution("nan " + values([](int) { return 1.0; }, false).substr(9), N, x_hat),
            "");
  const gen_test_system::score s = score_answer(*system, check, x_hat);
  EXPECT_FALSE(s.residual_passed || s.forward_error_passed);
}

TEST_F(solution, MalformedAnswersAreRefused) {
  const std::string ones = values([](int) { return 1.0; }, false);
  std::string shifted = values([](int) { return 1.0; }, true);
  shifted.replace(0, 1, "5");
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"1 2 3", "it holds 3 numbers;"},
      {"1", "it holds 1 number;"},
      {ones + "1", "holds 101 numbers"},
      {"1 x", "line 1: value 2, \"x\", is not a number"},
      {"1\n2\n" + std::string("3\0garbage", 9),
       R"(line 3: value 3, "3\x00garbage", is not a number)"},
      {"1\r\n2\r\n3\x1b[2J", R"(line 3: value 3, "3\x1b[2J", is not a number)"},
      {shifted, "line 1 should begin with its index 0"},
  };
  for (const auto& c : cases)
    EXPECT_NE(parse_solution(c.text, N, x_hat).find(c.reason), std::string::npos)
        << c.reason << "\n"
        << parse_solution(c.text, N, x_hat);
}

}  // namespace
