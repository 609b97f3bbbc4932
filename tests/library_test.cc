// The public interface as a solver author calls it: made in memory, written, read back, scored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "gen_test_system/gen_test_system.h"
#include "same_bits.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace gts = gen_test_system;

namespace {

bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), gen_test_system::detail::same_bits);
}

gts::test_system made(int order, int threads = 0) {
  gts::test_system s;
  const gts::error e = gts::make_test_system(order, s, threads);
  EXPECT_FALSE(e) << e.message;
  return s;
}

TEST(library, MadeInMemoryHasTheBitsOfTheProgramsFile) {
  temp_dir dir;
  for (int order : {100, 257, 700}) {
    SCOPED_TRACE(order);
    const fs::path path = dir.path() / "system.txt";
    const run_result r = run_generator(std::to_string(order) + " system.txt", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    gts::test_system from_file;
    const gts::error e = gts::read_test_system(path.string(), from_file);
    ASSERT_FALSE(e) << e.line << ": " << e.message;
    const gts::test_system in_memory = made(order);
    EXPECT_EQ(in_memory.order, order);
    EXPECT_TRUE(same_values(in_memory.m, from_file.m));
    EXPECT_TRUE(same_values(in_memory.b, from_file.b));
    EXPECT_TRUE(same_values(in_memory.x, from_file.x));
  }
}

TEST(library, EveryThreadCountGivesTheSameBits) {
  const gts::test_system all = made(333);
  for (int threads : {1, 2, 5}) {
    const gts::test_system some = made(333, threads);
    EXPECT_TRUE(same_values(all.m, some.m)) << threads;
    EXPECT_TRUE(same_values(all.b, some.b)) << threads;
  }
}

TEST(library, CallersRandIsLeftAlone) {
  std::srand(12345);
  const int first = std::rand();
  std::srand(12345);
  std::rand();
  made(150);
  const int second = std::rand();
  std::srand(12345);
  std::rand();
  EXPECT_EQ(second, std::rand());
  EXPECT_NE(first, second);
}

TEST(library, TwoThreadsMakeDifferentOrdersAtOnce) {
  const gts::test_system expected_a = made(400), expected_b = made(650);
  gts::test_system a, b;
  gts::error error_a, error_b;
  std::thread one([&] { error_a = gts::make_test_system(400, a); });
  std::thread two([&] { error_b = gts::make_test_system(650, b); });
  one.join();
  two.join();
  ASSERT_FALSE(error_a) << error_a.message;
  ASSERT_FALSE(error_b) << error_b.message;
  EXPECT_TRUE(same_values(a.m, expected_a.m) && same_values(a.b, expected_a.b));
  EXPECT_TRUE(same_values(b.m, expected_b.m) && same_values(b.b, expected_b.b));
}

TEST(library, WrittenToAStreamReadsBackFromAStream) {
  const gts::test_system s = made(120);
  std::stringstream text;
  ASSERT_FALSE(gts::write_test_system(s, text));
  gts::test_system back;
  gts::file_report report;
  const gts::error e = gts::read_test_system(text, back, &report);
  ASSERT_FALSE(e) << e.line << ": " << e.message;
  EXPECT_TRUE(same_values(back.m, s.m) && same_values(back.b, s.b));
  EXPECT_TRUE(report.same_as_this_build);
}

TEST(library, StreamAndPathWriteTheSameBytesAsTheProgram) {
  temp_dir dir;
  ASSERT_EQ(run_generator("300 program.txt", dir.path()).status, 0);
  const gts::test_system s = made(300);
  const fs::path path = dir.path() / "library.txt";
  ASSERT_FALSE(gts::write_test_system(s, path.string()));
  std::ostringstream text;
  ASSERT_FALSE(gts::write_test_system(s, text));
  const std::string program = read_file(dir.path() / "program.txt");
  EXPECT_TRUE(read_file(path) == program);
  EXPECT_TRUE(text.str() == program);
}

TEST(library, DamagedFileNamesItsFirstFaultyLine) {
  const gts::test_system s = made(100);
  std::stringstream text;
  ASSERT_FALSE(gts::write_test_system(s, text));
  std::string damaged = text.str();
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
  for (const bool strict : {false, true}) {
    std::istringstream in(text.str() + "\n");
    gts::test_system back;
    gts::file_report report;
    const gts::error e = gts::read_test_system(in, back, &report, {strict});
    EXPECT_EQ(bool(e), strict) << e.message;
    EXPECT_FALSE(report.same_as_this_build);
    EXPECT_TRUE(report.final_line_feed);
    EXPECT_EQ(report.first_difference_line, 2 + 100 * 100 + 100);
  }
}

TEST(library, ScoresTheKnownSolutionAndAWrongOne) {
  const gts::test_system s = made(200);
  gts::score exact;
  ASSERT_FALSE(gts::score_solution(s, s.x, exact));
  EXPECT_EQ(exact.largest_error, 0.0);
  EXPECT_TRUE(exact.passed());
  std::vector<double> wrong = s.x;
  wrong[17] += 1e-3;
  gts::score off;
  ASSERT_FALSE(gts::score_solution(s, wrong, off));
  EXPECT_FALSE(off.passed());
  gts::score short_answer;
  EXPECT_EQ(gts::score_solution(s, {1.0, 2.0}, short_answer).what, gts::error::kind::solution);
}

struct refused_call {
  const char* label;
  gts::error (*call)();
  gts::error::kind what;
  const char* says;
};

void PrintTo(const refused_call& c, std::ostream* os) {
  *os << c.label;
}

class refused : public ::testing::TestWithParam<refused_call> {};

TEST_P(refused, SaysWhyAndThrowsNothing) {
  const gts::error e = GetParam().call();
  EXPECT_EQ(e.what, GetParam().what);
  EXPECT_NE(e.message.find(GetParam().says), std::string::npos) << e.message;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, refused,
    ::testing::Values(refused_call{"OrderBelowTheRule",
                                   [] {
                                     gts::test_system s;
                                     return gts::make_test_system(99, s);
                                   },
                                   gts::error::kind::argument, "100 to 700"},
                      refused_call{"OrderAboveCapacity",
                                   [] { return gts::write_test_system(701, "/dev/null"); },
                                   gts::error::kind::argument, "100 to 700"},
                      refused_call{"MissingFile",
                                   [] {
                                     gts::test_system s;
                                     return gts::read_test_system("/no/such/system.txt", s);
                                   },
                                   gts::error::kind::file, "/no/such/system.txt"},
                      refused_call{"UnwritableFile",
                                   [] { return gts::write_test_system(100, "/dev/full"); },
                                   gts::error::kind::file, "No space left on device"},
                      refused_call{"MisshapenSystem",
                                   [] {
                                     gts::test_system s;
                                     s.order = 100;
                                     std::ostringstream out;
                                     return gts::write_test_system(s, out);
                                   },
                                   gts::error::kind::argument, "size"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
