// The public interface as a solver author calls it: made in memory, written, read back, scored.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "gen_test_system/gen_test_system.h"
#include "gen_test_system/gen_test_system_c.h"
#include "same_bits.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace gts = gen_test_system;

namespace {

// Lengths count too: the four-iterator std::equal returns false for vectors of different size
// instead of reading past the shorter one. Elements go through same_bits rather than ==, which
// would take 0.0 and -0.0 as equal and a NaN as different from itself.
bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), gen_test_system::detail::same_bits);
}

// Uses EXPECT, not ASSERT, because ASSERT returns without a value and so cannot stand in a
// function that returns one. After a failed make the failure is recorded and the test carries on
// with whatever s holds.
gts::test_system made(int order, int threads = 0) {
  gts::test_system s;
  const gts::error e = gts::make_test_system(order, s, threads);
  EXPECT_FALSE(e) << e.message;
  return s;
}

// The file's values have passed through decimal text and back, so equality also needs the written
// digits to restore each double exactly. Orders 100 and 700 are the two ends of the accepted
// range.
TEST(library, MadeInMemoryHasTheBitsOfTheProgramsFile) {
  temp_dir dir;
  for (int order : {100, 257, 700}) {
    SCOPED_TRACE(order);
    const fs::path path = dir.path() / "system.txt";
    // Each round writes the same file name, so the run must have succeeded before the read;
    // otherwise the previous order's system could be read instead.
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

// The order 333 is a multiple of neither 2 nor 5, so its rows cannot be shared out evenly among
// those thread counts. The system compared against is made with the default count, 0.
TEST(library, EveryThreadCountGivesTheSameBits) {
  const gts::test_system all = made(333);
  for (int threads : {1, 2, 5}) {
    const gts::test_system some = made(333, threads);
    EXPECT_TRUE(same_values(all.m, some.m)) << threads;
    EXPECT_TRUE(same_values(all.b, some.b)) << threads;
  }
}

// The same seed is run through twice, once with a make between the first and second draw and once
// without. A library that drew from rand or reseeded it would shift the second draw. The last
// check shows that neighbouring draws differ, without which the equality would prove nothing.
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

// The expected systems are made one after the other beforehand, so any state shared between the
// two concurrent calls would show as changed bits. Each thread writes only its own system and
// error.
TEST(library, TwoThreadsMakeDifferentOrdersAtOnce) {
  const gts::test_system expected_a = made(400), expected_b = made(650);
  gts::test_system a, b;
  gts::error error_a, error_b;
  std::thread one([&] { error_a = gts::make_test_system(400, a); });
  std::thread two([&] { error_b = gts::make_test_system(650, b); });
  // Both joins come before any ASSERT: an early return would destroy a thread that is still
  // joinable, which terminates the program. They also make the threads' results visible here.
  one.join();
  two.join();
  ASSERT_FALSE(error_a) << error_a.message;
  ASSERT_FALSE(error_b) << error_b.message;
  EXPECT_TRUE(same_values(a.m, expected_a.m) && same_values(a.b, expected_a.b));
  EXPECT_TRUE(same_values(b.m, expected_b.m) && same_values(b.b, expected_b.b));
}

// One stringstream serves both ways, since its read position starts at the beginning whatever has
// been written. Untouched text must be reported as this build's own.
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

// Whole texts are compared inside EXPECT_TRUE, so a mismatch reports only false and does not print
// the 90000 matrix entries of order 300.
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
  // Two line feeds are needed, as a single one is still accepted by default. The first ends the
  // last record and the second leaves an extra line, number 2 + 10000 + 100 = 10102, where the end
  // of the file was expected.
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
  // The same text is read leniently, where it is valid, and strictly, where it is an error. The
  // report is checked in both rounds, so it has to be filled in even when the read is refused.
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

// The system's own x must score an error of exactly 0.0, not merely a small one, while shifting
// one of its 200 values by 1e-3 is enough to fail.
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
  // An answer of 2 values for order 200 is an error of the call, not a score that fails to pass.
  gts::score short_answer;
  EXPECT_EQ(gts::score_solution(s, {1.0, 2.0}, short_answer).what, gts::error::kind::solution);
}

// A call the library must refuse with an error of its own, the caller's process going on: no
// exception, no abort, no exit inside the call (reference LAPACK's XERBLA stops the program with
// status 0), nothing printed.
struct refused_call {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* label;
  // Run once in the child and once more in the test's own process, so it has to build its own
  // input and give the same error each time.
  std::function<gts::error()> call;
  gts::error::kind what;
  // A part of the message that must appear, not the whole text.
  const char* says;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be shown
// as the raw bytes of the struct.
void PrintTo(const refused_call& c, std::ostream* os) {
  *os << c.label;
}

class refused : public ::testing::TestWithParam<refused_call> {};

// What a child that made the call and found the expected error exits with; 0 is what XERBLA's
// STOP gives, and 134 an abort.
constexpr int WENT_ON = 42;

TEST_P(refused, SaysWhyAndTheProgramGoesOnSilently) {
  // The threadsafe style starts the test program anew for the child. A plain fork copies only the
  // calling thread, so a lock held by another thread at that moment would stay locked in the
  // child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const refused_call& c = GetParam();
  // In a child first, which must end where the test says and print nothing, since a call that
  // ends the process would end this test with it.
  EXPECT_EXIT(std::exit(c.call().what == c.what ? WENT_ON : 1), ::testing::ExitedWithCode(WENT_ON),
              "^$");
  // The child hands back no more than an exit status, so the call is repeated here to look at the
  // message itself.
  const gts::error e = c.call();
  EXPECT_EQ(e.what, c.what);
  EXPECT_NE(e.message.find(c.says), std::string::npos) << e.message;
}

// Unlike made, records no test failure when the make is refused and returns a default system
// instead. That lets a row go on to pass the result of a refused order, such as -5, to the next
// call.
gts::test_system made_quietly(int order) {
  gts::test_system s;
  if (gts::make_test_system(order, s)) s = {};
  return s;
}

gts::error scored(const gts::test_system& s, const std::vector<double>& x_hat) {
  gts::score sc;
  return gts::score_solution(s, x_hat, sc);
}

// An error from the make is returned at once and scoring is not reached; otherwise the system is
// scored against its own x, so the answer itself gives no cause for refusal.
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

// Each row gives the label, the call, the kind of error and a part of its message. The lambdas
// capture nothing, so a row depends on no state left by another. The function at the end turns the
// label into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Calls, refused,
    ::testing::Values(
        refused_call{"DefaultSystemScored", [] { return scored({}, {}); }, argument, "no entries"},
        refused_call{"DefaultSystemSolved", [] { return solved({}); }, argument, "no entries"},
        refused_call{"DefaultSystemConditioned",
                     [] {
                       // An empty view takes the pointer form of the interface, while the two rows
                       // above pass a default test_system; both must be refused in the same words.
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
                       // Order 100 is valid, which leaves the thread count as the only reason to
                       // refuse. Zero is the default count, so -1 is the first value below the
                       // accepted ones.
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
                       // The vectors b and x have their full 100 values, so the null m is all that
                       // is missing.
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
                       // The order promises 100 * 100 = 10000 matrix entries and 100 right-hand
                       // values, but the vectors are still empty. The writer must notice this
                       // before reading from them.
                       gts::test_system s;
                       s.order = 100;
                       std::ostringstream out;
                       return gts::write_test_system(s, out);
                     },
                     argument, "size"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(library, MissingFileCarriesItsErrno) {
  gts::test_system s;
  EXPECT_EQ(gts::read_test_system("/no/such/system.txt", s).error_number, ENOENT);
}

// "-" is standard output for a system as for an order: in a child whose standard output is a
// file, in a folder where a file named "-" would show. A threadsafe death test runs this test
// again in the child, so the child judges the bytes itself.
bool dash_writes_to_standard_output() {
  // Meant for the child process alone, as it changes the working directory and redirects standard
  // output without restoring either.
  const temp_dir dir;
  const gts::test_system s = made(100);
  std::ostringstream expected;
  const fs::path out = dir.path() / "out.txt";
  fs::current_path(dir.path());
  // The order of the chain matters. The expected text is written first, standard output is then
  // pointed at the file, and the flush must come before the read, or bytes still in the stdio
  // buffer would be missing. The relative name "-" is looked up in the temporary folder entered
  // above.
  return !gts::write_test_system(s, expected) &&
         std::freopen(out.c_str(), "w", stdout) != nullptr &&
         !gts::write_test_system(s, gts::STANDARD_STREAM) && std::fflush(stdout) == 0 &&
         !fs::exists("-") && read_file(out) == expected.str();
}

TEST(library, DashWritesAMadeSystemToStandardOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A failed expectation in the child would not reach the parent, so the result travels as the
  // exit status. The empty pattern accepts anything on standard error.
  EXPECT_EXIT(std::exit(dash_writes_to_standard_output() ? WENT_ON : 1),
              ::testing::ExitedWithCode(WENT_ON), "");
}

// At order 700 the buffers are formed in place, below it copied from a working set: both ways.
TEST(library, ViewsOfTheCallersBuffersScoreWriteAndMakeAsTheVectorsDo) {
  for (int order : {150, 700}) {
    SCOPED_TRACE(order);
    const gts::test_system s = made(order);
    // Sized from the vectors of s, since the pointer form of the make cannot grow a buffer: m
    // needs order * order values, which is 22500 at order 150, and b and x need order values each.
    std::vector<double> m(s.m.size()), b(s.b.size()), x(s.x.size());
    ASSERT_FALSE(gts::make_test_system(order, m.data(), b.data(), x.data(), 3));
    EXPECT_TRUE(same_values(m, s.m) && same_values(b, s.b) && same_values(x, s.x));
    // The view only points into the three vectors, so they must outlive it and must not be resized
    // while it is in use.
    const gts::system_view view{order, m.data(), b.data(), x.data()};
    gts::score from_view, from_vectors;
    ASSERT_FALSE(gts::score_solution(view, x.data(), x.size(), from_view));
    ASSERT_FALSE(gts::score_solution(s, s.x, from_vectors));
    // Exact equality, with no tolerance: both forms must carry out the same arithmetic in the same
    // order.
    EXPECT_EQ(from_view.forward_error_ratio, from_vectors.forward_error_ratio);
    EXPECT_TRUE(from_view.passed());
    // The pointer form fills a buffer that already has its full length, while the vector form
    // below starts from an empty vector and sizes it itself.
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

// ---- The C interface's texts and sweep, as a C caller meets them ----

namespace {

// Keeps the vectors alive behind a C view. The pointers that view() returns are good only while
// this object lives and its vectors keep their storage.
struct c_system {
  explicit c_system(int order) : s(made(order)) {}
  gts::test_system s;
  gts_system view() const { return {s.order, s.m.data(), s.b.data(), s.x.data(), 0.0}; }
};

// A text asked for as the header says: its length first, then a buffer of that length and one.
std::string c_text(gts_status (*call)(const gts_answer*, char*, size_t, size_t*, gts_error*),
                   const gts_answer& answer) {
  gts_error error;
  // The first call passes no buffer and learns the length, which leaves out the terminating zero.
  // A text of 5 bytes thus needs a buffer of 6, and the final resize drops the zero again. The
  // second length starts at 0, so its check shows that the second call set it as well.
  std::size_t length = 0;
  EXPECT_EQ(call(&answer, nullptr, 0, &length, &error), GTS_OK) << error.message;
  std::string text(length + 1, '\0');
  std::size_t again = 0;
  EXPECT_EQ(call(&answer, text.data(), text.size(), &again, &error), GTS_OK) << error.message;
  EXPECT_EQ(again, length);
  text.resize(length);
  return text;
}

TEST(c_interface, AnswerJsonAndSvgAreTheCheckersTexts) {
  const c_system c(100);
  const gts_system system = c.view();
  const gts_answer answer{&system, "made 100", nullptr, c.s.x.data(), c.s.x.size(), 1};
  const std::vector<double> x_hat = c.s.x;
  gts::check_findings findings;
  findings.system_name = "made 100";
  // The findings hold pointers, so c and x_hat must outlive the call to svg_picture. They describe
  // the same input as the C answer above, which is why the two pictures can be compared byte for
  // byte.
  findings.system = &c.s;
  findings.solution = &x_hat;
  findings.reference = true;
  std::string svg;
  ASSERT_FALSE(gts::svg_picture(findings, svg));
  EXPECT_EQ(c_text(gts_answer_svg, answer), svg);
  const std::string json = c_text(gts_answer_json, answer);
  for (const char* part : {"\"system_file\": \"made 100\"", "\"same_as_this_build\": true",
                           "\"reference\": {", "\"verdict\": \"PASSED\""})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
}

// The callback's context: how it answers, and which orders it was called for.
struct c_solver {
  // Zero matches no order a sweep accepts, so a solver left at its defaults answers every call.
  int failing_order = 0;
  gts_status failing_status = GTS_SOLUTION;
  // Atomic because a sweep on several jobs may call back from more than one thread at a time.
  std::atomic<int> calls{0};
};

// Answers with the system's known solution, so an order that does not fail has an error of exactly
// 0.0. For the failing order it leaves x unwritten, and snprintf cuts the text to the message's
// size.
gts_status c_solve(void* context, const gts_system* system, double* x, gts_error* error) {
  auto& solver = *static_cast<c_solver*>(context);
  ++solver.calls;
  if (system->order == solver.failing_order) {
    std::snprintf(error->message, sizeof error->message, "no answer for %d", system->order);
    return solver.failing_status;
  }
  std::copy(system->x, system->x + system->order, x);
  return GTS_OK;
}

// A solver that returns GTS_SOLUTION spoils only its own row: the sweep still returns GTS_OK,
// calls back for all 3 orders and counts 3 rows as done.
TEST(c_interface, SweepCallsBackOnTwoJobsAndFailsOneRow) {
  const std::vector<int> orders = {100, 101, 102};
  std::vector<gts_sweep_row> rows(orders.size());
  c_solver solver;
  solver.failing_order = 101;
  gts_error error;
  std::size_t done = 0;
  ASSERT_EQ(
      gts_sweep(orders.data(), orders.size(), 2, 1, c_solve, &solver, rows.data(), &done, &error),
      GTS_OK)
      << error.message;
  ASSERT_EQ(done, orders.size());
  EXPECT_EQ(solver.calls.load(), 3);
  // Rows stand in the order of the request, whichever job finishes first. The failed row, too,
  // must carry its order and condition number.
  for (std::size_t i = 0; i < orders.size(); ++i) {
    SCOPED_TRACE(orders[i]);
    EXPECT_EQ(rows[i].order, orders[i]);
    EXPECT_GT(rows[i].condition, 1.0);
    EXPECT_EQ(rows[i].passed, orders[i] != 101);
  }
  EXPECT_FALSE(rows[1].solved);
  EXPECT_STREQ(rows[1].failure, "no answer for 101");
  EXPECT_EQ(rows[0].figures.largest_error, 0.0);
  std::size_t length = 0;
  ASSERT_EQ(gts_sweep_json(rows.data(), rows.size(), nullptr, 0, &length, &error), GTS_OK);
  std::string json(length + 1, '\0');
  ASSERT_EQ(gts_sweep_json(rows.data(), rows.size(), json.data(), json.size(), &length, &error),
            GTS_OK);
  EXPECT_NE(json.find("\"failed\": 1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"failure\": \"no answer for 101\""), std::string::npos) << json;
}

// With one job the orders run in turn: 100 is finished, 101 ends the sweep and 102 is never tried,
// which gives 1 row done after 2 calls. The solver's status and message reach the caller
// unchanged. Starting done at 9 shows that the sweep sets it even when it fails.
TEST(c_interface, SolverStatusOtherThanSolutionStopsTheSweep) {
  const std::vector<int> orders = {100, 101, 102};
  std::vector<gts_sweep_row> rows(orders.size());
  c_solver solver;
  solver.failing_order = 101;
  solver.failing_status = GTS_ARGUMENT;
  gts_error error;
  std::size_t done = 9;
  EXPECT_EQ(
      gts_sweep(orders.data(), orders.size(), 1, 1, c_solve, &solver, rows.data(), &done, &error),
      GTS_ARGUMENT);
  EXPECT_STREQ(error.message, "no answer for 101");
  EXPECT_EQ(done, 1U);
  EXPECT_EQ(rows[0].order, 100);
  EXPECT_EQ(solver.calls.load(), 2);
}

struct refused_c_call {
  const char* label;
  // Receives the error to fill in, so the test can compare the status returned with the one stored
  // there.
  std::function<gts_status(gts_error&)> call;
  gts_status status;
  const char* says;
};

void PrintTo(const refused_c_call& c, std::ostream* os) {
  *os << c.label;
}

class refused_c : public ::testing::TestWithParam<refused_c_call> {};

TEST_P(refused_c, GivesItsStatusAndSaysWhy) {
  gts_error error;
  EXPECT_EQ(GetParam().call(error), GetParam().status);
  EXPECT_EQ(error.status, GetParam().status);
  EXPECT_NE(std::string(error.message).find(GetParam().says), std::string::npos) << error.message;
}

// The buffer starts full of 'k', so a single byte written by a refused call would show. A capacity
// of 0 passes a null buffer, which only asks for the length.
gts_status answer_json_into(const gts_answer* answer, std::size_t capacity, gts_error& error) {
  std::string text(capacity, 'k');
  std::size_t length = 0;
  const gts_status status =
      gts_answer_json(answer, capacity > 0 ? text.data() : nullptr, capacity, &length, &error);
  // A refused buffer is left as it was.
  if (status != GTS_OK) {
    EXPECT_EQ(text, std::string(capacity, 'k'));
  }
  return status;
}

gts_status answer_call(gts_status (*call)(const gts_answer*, char*, size_t, size_t*, gts_error*),
                       const double* x_hat, std::size_t length, gts_error& error,
                       bool with_length = true) {
  // Static, so the system is made on the first call and shared by the cases that come through here
  // in the same process.
  static const c_system c(100);
  const gts_system system = c.view();
  const gts_answer answer{&system, nullptr, nullptr, x_hat, length, 0};
  std::size_t needed = 0;
  // Asks only for the length, so no buffer can be the cause of a refusal; with_length set to false
  // takes away the place for that length too.
  return call(&answer, nullptr, 0, with_length ? &needed : nullptr, &error);
}

gts_status swept(const int* orders, std::size_t count, int jobs, gts_solve_function solve,
                 gts_sweep_row* rows, std::size_t* done, gts_error& error) {
  c_solver solver;
  return gts_sweep(orders, count, jobs, 0, solve, &solver, rows, done, &error);
}

// Holds 100 values although the row that uses it claims 99, so the stated length is wrong but
// never runs past the data.
const std::vector<double> ones_100(100, 1.0);
const int order_100 = 100;
const int order_99 = 99;
// Valid places for a sweep's results, so that a row which passes a null pointer for one of them
// has nothing else missing.
gts_sweep_row row_room;
std::size_t done_room = 0;

INSTANTIATE_TEST_SUITE_P(
    Calls, refused_c,
    ::testing::Values(
        refused_c_call{
            "AnswerJsonOfNoAnswer",
            [](gts_error& e) { return gts_answer_json(nullptr, nullptr, 0, nullptr, &e); },
            GTS_ARGUMENT, "NULL"},
        refused_c_call{
            "AnswerJsonWithoutLength",
            [](gts_error& e) { return answer_call(gts_answer_json, nullptr, 0, e, false); },
            GTS_ARGUMENT, "the length is NULL"},
        refused_c_call{"AnswerJsonIntoAShortBuffer",
                       [](gts_error& e) {
                         // Order, system and capacity are all valid in form; 16 bytes are simply
                         // too few for the text, and the message must state that number.
                         static const c_system c(100);
                         const gts_system system = c.view();
                         const gts_answer answer{&system, nullptr, nullptr, nullptr, 0, 0};
                         return answer_json_into(&answer, 16, e);
                       },
                       GTS_ARGUMENT, "the buffer holds 16 bytes"},
        refused_c_call{"AnswerJsonIntoNoBuffer",
                       [](gts_error& e) {
                         // A null buffer with capacity 0 is the accepted way to ask for the
                         // length. Here the capacity is 100, which claims room that does not exist
                         // and must be refused.
                         static const c_system c(100);
                         const gts_system system = c.view();
                         const gts_answer answer{&system, nullptr, nullptr, nullptr, 0, 0};
                         std::size_t length = 0;
                         return gts_answer_json(&answer, nullptr, 100, &length, &e);
                       },
                       GTS_ARGUMENT, "the buffer is NULL"},
        refused_c_call{
            "AnswerOfTheWrongLength",
            [](gts_error& e) { return answer_call(gts_answer_json, ones_100.data(), 99, e); },
            GTS_SOLUTION, "holds 99 values"},
        refused_c_call{"PictureWithoutAnAnswer",
                       [](gts_error& e) { return answer_call(gts_answer_svg, nullptr, 0, e); },
                       GTS_ARGUMENT, "without a solution"},
        refused_c_call{
            "SweepWithoutASolver",
            [](gts_error& e) { return swept(&order_100, 1, 1, nullptr, &row_room, &done_room, e); },
            GTS_ARGUMENT, "the solver is NULL"},
        refused_c_call{
            "SweepWithoutRows",
            [](gts_error& e) { return swept(&order_100, 1, 1, c_solve, nullptr, &done_room, e); },
            GTS_ARGUMENT, "NULL"},
        refused_c_call{
            "SweepWithoutDone",
            [](gts_error& e) { return swept(&order_100, 1, 1, c_solve, &row_room, nullptr, e); },
            GTS_ARGUMENT, "NULL"},
        refused_c_call{
            "SweepOfOrder99",
            [](gts_error& e) { return swept(&order_99, 1, 1, c_solve, &row_room, &done_room, e); },
            GTS_ARGUMENT, "100 to 700"},
        refused_c_call{"SweepOnMinusOneJobs",
                       [](gts_error& e) {
                         return swept(&order_100, 1, -1, c_solve, &row_room, &done_room, e);
                       },
                       GTS_ARGUMENT, "job count -1"},
        refused_c_call{"SweepJsonOfNoRows",
                       [](gts_error& e) {
                         // The count of 2 promises rows behind a null pointer, and this is refused
                         // even though the call asks only for the length.
                         std::size_t length = 0;
                         return gts_sweep_json(nullptr, 2, nullptr, 0, &length, &e);
                       },
                       GTS_ARGUMENT, "the row buffer is NULL"},
        refused_c_call{"SweepSvgIntoAShortBuffer",
                       [](gts_error& e) {
                         // A null row pointer goes with a count of 0 here, so the refusal must be
                         // about the 8-byte buffer and not about the rows.
                         char text[8];
                         std::size_t length = 0;
                         return gts_sweep_svg(nullptr, 0, text, sizeof text, &length, &e);
                       },
                       GTS_ARGUMENT, "the buffer holds 8 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
