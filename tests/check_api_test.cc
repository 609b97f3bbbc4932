// The library reading a system and judging an answer as a solver author calls it: read back from
// a stream or a path, damage named at its line, answers scored, and every bad call refused
// without ending the caller's process.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "gen_test_system/gen_test_system.h"
#include "test_support.h"

namespace gts = gen_test_system;

namespace {

// The stream that is written is the one read back, so neither call needs a path.
// same_as_this_build must be set because the text comes from this build's own writer.
TEST(library, WrittenToAStreamReadsBackFromAStream) {
  const gts::test_system s = made(120);
  std::stringstream text;
  ASSERT_FALSE(gts::write_test_system(s, text));
  gts::test_system back;
  gts::file_report report;
  const gts::error e = gts::read_test_system(text, back, &report);
  // An error converts to true when its call failed. The ASSERT then stops the test with the line
  // and message, before a half-read system is compared below.
  ASSERT_FALSE(e) << e.line << ": " << e.message;
  EXPECT_TRUE(same_values(back.m, s.m) && same_values(back.b, s.b));
  EXPECT_TRUE(report.same_as_this_build);
}

TEST(library, DamagedFileNamesItsFirstFaultyLine) {
  const gts::test_system s = made(100);
  std::stringstream text;
  ASSERT_FALSE(gts::write_test_system(s, text));
  std::string damaged = text.str();
  // Two line feeds are needed for a fault: a single one after the last record is accepted, as the
  // next test shows.
  damaged += "\n\n";
  std::istringstream in(damaged);
  gts::test_system back;
  const gts::error e = gts::read_test_system(in, back);
  EXPECT_EQ(e.what, gts::error::kind::invalid_system);
  EXPECT_EQ(e.line, 2 + 100 * 100 + 100);
  EXPECT_NE(e.message.find("expected the end of the file"), std::string::npos) << e.message;
}

// One line feed after the last record, as an editor leaves it on saving, is all that differs.
TEST(library, FileSavedByAnEditorIsValidButNotThisBuilds) {
  const gts::test_system s = made(100);
  std::stringstream text;
  ASSERT_FALSE(gts::write_test_system(s, text));
  // Both settings read the same text, so strictness alone decides whether the difference is an
  // error. Each pass builds its own stream, since the one before has been read to its end.
  for (const bool strict : {false, true}) {
    std::istringstream in(text.str() + "\n");
    gts::test_system back;
    gts::file_report report;
    const gts::error e = gts::read_test_system(in, back, &report, {strict});
    EXPECT_EQ(bool(e), strict) << e.message;
    // These hold on both passes, so the report must be filled in even when the strict read returns
    // an error.
    EXPECT_FALSE(report.same_as_this_build);
    EXPECT_TRUE(report.final_line_feed);
    EXPECT_EQ(report.first_difference_line, 2 + 100 * 100 + 100);
  }
}

TEST(library, ScoresTheKnownSolutionAndAWrongOne) {
  const gts::test_system s = made(200);
  gts::score exact;
  ASSERT_FALSE(gts::score_solution(s, s.x, exact));
  // The comparison with zero is exact: the answer is the system's own x, so no rounding can come
  // between them.
  EXPECT_EQ(exact.largest_error, 0.0);
  EXPECT_TRUE(exact.passed());
  std::vector<double> wrong = s.x;
  // One component of 200 moved by 1e-3 is enough to fail. The scoring call itself still succeeds,
  // because a poor answer is a result in the score and not an error.
  wrong[17] += 1e-3;
  gts::score off;
  ASSERT_FALSE(gts::score_solution(s, wrong, off));
  EXPECT_FALSE(off.passed());
  gts::score short_answer;
  // Two values cannot answer a system of order 200, so here the call returns an error instead of a
  // failing score.
  EXPECT_EQ(gts::score_solution(s, {1.0, 2.0}, short_answer).what, gts::error::kind::solution);
}

// A call the library must refuse with an error of its own, the caller's process going on: no
// exception, no abort, no exit inside the call (reference LAPACK's XERBLA stops the program with
// status 0), nothing printed.
struct refused_call {
  const char* label;
  // Runs twice, once in a child process and once in the test's own, so each call must build what
  // it needs and carry no state over.
  std::function<gts::error()> call;
  gts::error::kind what;
  // A piece of the message, searched for as a substring, so that the wording around it is free to
  // change.
  const char* says;
};

// GoogleTest finds this by argument-dependent lookup and prints the label for a parameter, where
// it would otherwise print the raw bytes of the struct.
void PrintTo(const refused_call& c, std::ostream* os) {
  *os << c.label;
}

class refused : public ::testing::TestWithParam<refused_call> {};

TEST_P(refused, SaysWhyAndTheProgramGoesOnSilently) {
  // In this style the child starts the test binary afresh and runs up to the EXPECT_EXIT. A bare
  // fork would copy locks held by other threads, with nobody left to release them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const refused_call& c = GetParam();
  // In a child first, which must end where the test says and print nothing, since a call that
  // ends the process would end this test with it.
  EXPECT_EXIT(std::exit(c.call().what == c.what ? WENT_ON : 1), ::testing::ExitedWithCode(WENT_ON),
              "^$");
  // The child hands back just its exit code and what it printed, so the call is repeated here to
  // look at the kind and the message.
  const gts::error e = c.call();
  EXPECT_EQ(e.what, c.what);
  EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
}

// Drops the error of making the system and hands on an empty one, so the result rests on the call
// that follows: for the order -5 it is the solve that must answer "no entries".
gts::test_system made_quietly(int order) {
  gts::test_system s;
  if (gts::make_test_system(order, s)) s = {};
  return s;
}

gts::error scored(const gts::test_system& s, const std::vector<double>& x_hat) {
  gts::score sc;
  return gts::score_solution(s, x_hat, sc);
}

// The first error wins: that of making the system if there is one, else that of scoring it with
// its own x.
gts::error scored_after_make(int order) {
  gts::test_system s;
  if (gts::error e = gts::make_test_system(order, s)) return e;
  return scored(s, s.x);
}

gts::error solved(const gts::test_system& s) {
  std::vector<double> x;
  return gts::reference_solution(s, x);
}

const auto argument = gts::error::kind::argument;
const auto solution = gts::error::kind::solution;

// The function at the end turns each label into the test's name, so labels must be unique and made
// of characters GoogleTest allows in a name, such as letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Calls, refused,
    ::testing::Values(
        refused_call{"DefaultSystemScored", [] { return scored({}, {}); }, argument, "no entries"},
        refused_call{"DefaultSystemSolved", [] { return solved({}); }, argument, "no entries"},
        refused_call{"DefaultSystemConditioned",
                     [] {
                       double c = 0.0;
                       return gts::condition_number(gts::system_view{}, c);
                     },
                     argument, "no entries"},
        refused_call{"OrderZeroScored", [] { return scored_after_make(0); }, argument,
                     "no entries"},
        refused_call{"OrderMinusFiveScored", [] { return scored_after_make(-5); }, argument,
                     "no entries"},
        refused_call{"OrderMinusFiveSolved", [] { return solved(made_quietly(-5)); }, argument,
                     "no entries"},
        refused_call{"Order99Made", [] { return scored_after_make(99); }, argument, "100 to 700"},
        refused_call{"Order701Written", [] { return gts::write_test_system(701, "/dev/null"); },
                     argument, "100 to 700"},
        refused_call{"ThreadsMinusOne",
                     [] {
                       // The order 100 is valid, so the thread count is the one thing left to
                       // refuse.
                       gts::test_system s;
                       return gts::make_test_system(100, s, -1);
                     },
                     argument, "thread count -1"},
        refused_call{"ThreadsMinusOneWritten",
                     [] { return gts::write_test_system(100, "/dev/null", -1); }, argument,
                     "thread count -1"},
        refused_call{"EmptyAnswer", [] { return scored(made_quietly(100), {}); }, solution,
                     "holds 0 values"},
        refused_call{"AnswerOfTheWrongLength",
                     [] { return scored(made_quietly(100), std::vector<double>(101, 1.0)); },
                     solution, "holds 101 values"},
        refused_call{"ViewWithoutM",
                     [] {
                       // b and x are real arrays of 100 values and the answer's length matches the
                       // order, which leaves the null M as the only fault.
                       const std::vector<double> b(100), x(100);
                       gts::score sc;
                       return gts::score_solution(
                           gts::system_view{100, nullptr, b.data(), x.data()}, x.data(), x.size(),
                           sc);
                     },
                     argument, "missing"},
        refused_call{"BuffersMissing",
                     [] { return gts::make_test_system(100, nullptr, nullptr, nullptr); }, argument,
                     "missing"},
        refused_call{"MissingFile",
                     [] {
                       gts::test_system s;
                       return gts::read_test_system("/no/such/system.txt", s);
                     },
                     gts::error::kind::file, "/no/such/system.txt"},
        refused_call{"UnwritableFile", [] { return gts::write_test_system(100, "/dev/full"); },
                     gts::error::kind::file, "No space left on device"},
        refused_call{"MisshapenSystem",
                     [] {
                       gts::test_system s;
                       // The order says 100 while the arrays are still empty, so the writer must
                       // hold their sizes against the order before it reads any entry.
                       s.order = 100;
                       std::ostringstream out;
                       return gts::write_test_system(s, out);
                     },
                     argument, "size"}),
    [](const auto& info) { return std::string(info.param.label); });

// The error keeps the errno value itself, because the global errno can be overwritten by any later
// library call before the caller looks at it.
TEST(library, MissingFileCarriesItsErrno) {
  gts::test_system s;
  EXPECT_EQ(gts::read_test_system("/no/such/system.txt", s).error_number, ENOENT);
}

}  // namespace
