// The library making and writing a system as a solver author calls it: the program's bits at any
// thread count, in memory, in the caller's buffers, to a path, a stream or standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "gen_test_system/gen_test_system.h"
#include "plain_reference.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace gts = gen_test_system;

namespace {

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

// At full capacity the factor is drawn into the caller's M and M's rows are formed over it: a
// block copied over panels that another block still reads, or a row taken before it is final,
// gives other bits, at some thread counts only. Buffers start as NaN, so every entry must be
// written.
TEST(library, MadeAtFullCapacityIsThePlainSystemOnEveryThreadCount) {
  constexpr int n = gts::MAX_ORDER;
  std::vector<double> plain_m(n * n), plain_b(n);
  plain_system(n, plain_m.data(), plain_b.data());
  for (const int threads : {1, 2, 3, 4, 7, 16, 0}) {
    for (int run = 0; run < 3; ++run) {
      std::vector<double> m(n * n, std::numeric_limits<double>::quiet_NaN()),
          b(m.begin(), m.begin() + n), x(b);
      ASSERT_FALSE(gts::make_test_system(n, m.data(), b.data(), x.data(), threads));
      ASSERT_TRUE(same_values(m, plain_m)) << threads << " threads, run " << run;
      ASSERT_TRUE(same_values(b, plain_b)) << threads << " threads, run " << run;
    }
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

// "-" is standard output for a system as for an order: in a child whose standard output is a
// file, in a folder where a file named "-" would show. A threadsafe death test runs this test
// again in the child, so the child judges the bytes itself.
bool dash_writes_to_standard_output() {
  const temp_dir dir;
  const gts::test_system s = made(100);
  std::ostringstream expected;
  const fs::path out = dir.path() / "out.txt";
  fs::current_path(dir.path());
  return !gts::write_test_system(s, expected) &&
         std::freopen(out.c_str(), "w", stdout) != nullptr &&
         !gts::write_test_system(s, gts::STANDARD_STREAM) && std::fflush(stdout) == 0 &&
         !fs::exists("-") && read_file(out) == expected.str();
}

TEST(library, DashWritesAMadeSystemToStandardOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(dash_writes_to_standard_output() ? WENT_ON : 1),
              ::testing::ExitedWithCode(WENT_ON), "");
}

// At order 700 the buffers are formed in place, below it copied from a working set: both ways.
TEST(library, ViewsOfTheCallersBuffersScoreWriteAndMakeAsTheVectorsDo) {
  for (int order : {150, 700}) {
    SCOPED_TRACE(order);
    const gts::test_system s = made(order);
    std::vector<double> m(s.m.size()), b(s.b.size()), x(s.x.size());
    ASSERT_FALSE(gts::make_test_system(order, m.data(), b.data(), x.data(), 3));
    EXPECT_TRUE(same_values(m, s.m) && same_values(b, s.b) && same_values(x, s.x));
    const gts::system_view view{order, m.data(), b.data(), x.data()};
    gts::score from_view, from_vectors;
    ASSERT_FALSE(gts::score_solution(view, x.data(), x.size(), from_view));
    ASSERT_FALSE(gts::score_solution(s, s.x, from_vectors));
    EXPECT_EQ(from_view.forward_error_ratio, from_vectors.forward_error_ratio);
    EXPECT_TRUE(from_view.passed());
    std::vector<double> reference(x.size());
    ASSERT_FALSE(gts::reference_solution(view, reference.data(), reference.size()));
    std::vector<double> reference_of_vectors;
    ASSERT_FALSE(gts::reference_solution(s, reference_of_vectors));
    EXPECT_TRUE(same_values(reference, reference_of_vectors));
    temp_dir dir;
    const fs::path path = dir.path() / "view.txt";
    ASSERT_FALSE(gts::write_test_system(view, path.string()));
    std::ostringstream expected;
    ASSERT_FALSE(gts::write_test_system(s, expected));
    EXPECT_TRUE(read_file(path) == expected.str());
  }
}

}  // namespace
