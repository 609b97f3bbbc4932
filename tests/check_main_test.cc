// The checker run as a user runs it: its command line, the files and streams it reads, what it
// does short of memory; and its report for scripts and its picture, the JSON read back by Python's
// json module, the SVG checked by xmllint and rendered by rsvg-convert.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <thread>

#include "gen_test_system/gen_test_system.h"
#include "system_check.h"
#include "test_support.h"
#include "test_system.h"

using namespace gen_test_system::detail;

namespace gts = gen_test_system;
namespace fs = std::filesystem;

namespace {

// Runs the checker as a separate program in a temporary folder and compares its exit status, both
// streams and the files it leaves with tables of expected pieces. The check_report fixture writes
// one system and several answers to it, which the tests of the JSON report and of the picture
// share; the other tests make their own files. One test calls the library directly and holds its
// output against the program's. In the tables status 0 stands for a valid file or a passed answer,
// 1 for content that was read and found wrong, and 2 for a call, file or stream that could not be
// used.
const fs::path CHECKER = CHECK_TEST_SYSTEM_PATH;
constexpr int N = CHECKED_ORDER;

// A solution file as solvers write one: every value with 17 significant digits.
std::string solution_text(const double* x, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    char value[32];
    // The longest finite value, such as -1.2345678901234567e-308, takes 24 characters; with the
    // line feed and the closing null that is 26, within the 32 here. A NaN or an infinity is
    // written as a word.
    std::snprintf(value, sizeof value, "%.17g\n", x[i]);
    text += value;
  }
  return text;
}

// The content put in a file before a call that must not touch it: finding it again shows that
// nothing was written over it.
constexpr const char* OLD_PICTURE = "what the user had";

std::string values_text(const std::vector<double>& x) {
  return solution_text(x.data(), static_cast<int>(x.size()));
}

// A system file of order N and answers to it: the reference solve's, the exact x, one off in
// every component, one with a NaN and an infinity, and one too short to read.
class check_report : public ::testing::Test {
 protected:
  // The files are written anew for each test, since googletest builds a new fixture object every
  // time. The ASSERT_FALSE calls stop at the first error returned, so no later file is made from a
  // system that failed.
  void SetUp() override {
    gts::test_system s;
    ASSERT_FALSE(gts::make_test_system(N, s));
    ASSERT_FALSE(gts::write_test_system(s, (dir.path() / "system.txt").string()));
    const std::string system = read_file(dir.path() / "system.txt");
    // One line feed more than the writer gives: the file stays valid, yet is no longer byte for
    // byte this build's.
    write_file(dir.path() / "saved.txt", system + "\n");
    std::string edited = system;
    edited.insert(edited.find('\n', 200) - 1, "x");  // into M[0][5], on line 7
    write_file(dir.path() / "edited.txt", edited);
    std::vector<double> x;
    ASSERT_FALSE(gts::reference_solution(s, x));
    write_file(dir.path() / "stable.txt", values_text(x));
    write_file(dir.path() / "exact.txt", values_text(s.x));
    std::vector<double> off = s.x;
    // An absolute shift of 0.001 in every component is far above rounding error, so both tests
    // have to fail.
    for (double& v : off) v += 1e-3;
    write_file(dir.path() / "off.txt", values_text(off));
    // These go into the shifted copy, so the finite components are wrong as well. Index 2 comes
    // before 5 and must be the one reported as the first that is not finite, while the picture
    // counts both.
    off[2] = std::numeric_limits<double>::quiet_NaN();
    off[5] = std::numeric_limits<double>::infinity();
    write_file(dir.path() / "nan.txt", values_text(off));
    write_file(dir.path() / "one.txt", "1\n");
  }

  // The fixture's folder is the working folder, so the tables can use bare names, and messages
  // quote exactly those names.
  run_result check(const std::vector<std::string>& args) {
    return run_program(CHECKER, args, "", dir.path());
  }

  temp_dir dir;
};

bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

struct json_case {
  const char* label;
  std::vector<std::string> args;  // after --json
  int status;
  std::vector<std::string> pieces;  // lines of what the reader prints
};

// Each figure the reader prints as the text report would (a "name: digits" line) must be in the
// text report of the same call, to every printed digit.
TEST_F(check_report, JsonReadsBackWithEveryKeyAndTheTextReportsDigits) {
  if (!fs::exists(PYTHON)) GTEST_SKIP() << PYTHON << " is missing: the JSON is read back with it";
  // Each row is run twice, with --json and without, and its status holds for both runs.
  const json_case cases[] = {
      {"Passed",
       {"system.txt", "stable.txt"},
       0,
       {"valid=true", "same_as_this_build=true", "reference=null", "solution.passed=true",
        "solution.residual_threshold=16", "solution.forward_error_threshold=30",
        "verdict=\"PASSED\"", "order=100"}},
      {"Reference",
       {"--reference", "system.txt", "stable.txt"},
       0,
       {"reference.verdict=\"PASSED\"", "reference.why_null={}", "solution.passed=true"}},
      {"Exact", {"system.txt", "exact.txt"}, 0, {"solution.largest_error=0"}},
      {"Failed",
       {"system.txt", "off.txt"},
       1,
       {"solution.residual_test=\"FAILED\"", "solution.forward_error_test=\"FAILED\"",
        "verdict=\"FAILED: the scaled residual is not below 16, the forward error ratio not "
        "below 30\""}},
      {"NotFinite",
       {"system.txt", "nan.txt"},
       1,
       {"solution.largest_error=null", "solution.first_non_finite=2",
        "\"scaled_residual\": \"not a number: x^[2] is not a finite number\"",
        "verdict=\"FAILED: x^[2] is not a finite number\""}},
      {"FileOnly",
       {"system.txt"},
       0,
       {"solution=null", "verdict=null", "system_file=\"system.txt\""}},
      {"Invalid",
       {"edited.txt", "stable.txt"},
       1,
       {"valid=false", "fault={\"line\": 7, \"message\": \"expected M[0][5]", "norm_m=null",
        "solution=null"}},
      {"SavedByAnEditor",
       {"saved.txt"},
       0,
       {"valid=true", "same_as_this_build=false", "first_difference_line=10102",
        "difference=\"a line feed after the last record\""}},
      {"UnreadableAnswer",
       {"system.txt", "one.txt"},
       1,
       {"solution=null", "solution_fault=\"'one.txt': it holds 1 number;"}},
  };
  for (const json_case& c : cases) {
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = check(args);
    EXPECT_EQ(r.status, c.status) << c.label << r.err;
    // The report goes to the script's standard input. What the script prints is searched for two
    // kinds of lines: key=value, which the pieces name, and "name: digits", which the loop below
    // looks up in the text report.
    const run_result read = run_program(
        PYTHON, {(fs::path(TESTS_DIR) / "read_json_report.py").string()}, r.out, dir.path());
    // Stops here on JSON that cannot be read, as all the searches below would only repeat that
    // failure.
    ASSERT_EQ(read.status, 0) << c.label << read.err << r.out;
    for (const std::string& piece : c.pieces)
      EXPECT_TRUE(has(read.out, piece)) << c.label << ": " << piece << "\n" << read.out;
    const run_result text = check(c.args);
    // The form of the report must change neither the verdict nor the messages: the status and the
    // whole of standard error are equal for both runs.
    EXPECT_EQ(text.status, r.status) << c.label;
    EXPECT_EQ(text.err, r.err) << c.label;
    std::istringstream lines(read.out);
    for (std::string line; std::getline(lines, line);)
      if (has(line, ": ") && !has(line, "=")) {
        // The space or line feed after the figure keeps a shortened number from passing: "norm:
        // 1.2" would be found inside "norm: 1.23", but "norm: 1.2 " is not. The space serves
        // figures followed by a verdict, as in "scaled residual: 0 PASSED".
        EXPECT_TRUE(has(text.out, line + " ") || has(text.out, line + "\n"))
            << c.label << ": " << line << "\n"
            << text.out;
      }
  }
  // The C1 controls of a name, which a terminal acts on, are escaped as the text report escapes
  // them.
  const std::string c1_name = "c1\u009b31m\u0085.txt";
  fs::copy_file(dir.path() / "system.txt", dir.path() / c1_name);
  const run_result c1 = check({"--json", c1_name});
  EXPECT_EQ(c1.status, 0) << c1.err;
  EXPECT_TRUE(has(c1.out, "\"system_file\": \"c1\\u009b31m\\u0085.txt\"")) << c1.out;
  // The escaped form alone would not be enough, as the name could be printed a second time with
  // its control character intact.
  EXPECT_FALSE(has(c1.out, "\u009b")) << c1.out;
}

// A C++ caller's system and answer in its own storage, reported where they lie: the same JSON
// and picture as the checker's for that file and answer, to every byte.
TEST_F(check_report, ReportOfACallersOwnBuffersIsTheCheckers) {
  // The order of steps matters: reading fills both the system and the findings' file report, and
  // the findings are then pointed at the caller's storage before either report is made.
  gts::test_system read;
  gts::check_findings f;
  f.system_name = "system.txt";
  // Has to agree with the --reference given to the program below, or the two reports would differ
  // in their reference part.
  f.reference = true;
  ASSERT_FALSE(gts::read_test_system((dir.path() / "system.txt").string(), read, &f.file));
  std::vector<double> x;
  ASSERT_FALSE(gts::read_solution((dir.path() / "stable.txt").string(), N, x));
  // Storage no test_system holds, read through views alone.
  const auto m = std::make_unique<double[]>(read.m.size());
  const auto answer = std::make_unique<double[]>(x.size());
  // M and the answer are copied out of their vectors, while b and x are still lent by the system
  // read. All of it reaches the reports as plain pointers and lengths.
  std::copy(read.m.begin(), read.m.end(), m.get());
  std::copy(x.begin(), x.end(), answer.get());
  const gts::system_view view = {N, m.get(), read.b.data(), read.x.data(), read.condition, nullptr};
  // The findings hold addresses only, so the view, the copied arrays and the system read must live
  // until the last report is made.
  f.view = &view;
  f.answer = answer.get();
  f.answer_length = x.size();
  std::string json, svg;
  ASSERT_FALSE(gts::json_report(f, json));
  ASSERT_FALSE(gts::svg_picture(f, svg));
  // A single run gives both results: the JSON on standard output and the picture in its file.
  const run_result r =
      check({"--json", "--reference", "--plot", "picture.svg", "system.txt", "stable.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json, r.out);
  EXPECT_EQ(svg, read_file(dir.path() / "picture.svg"));
  // The view is what is read: an answer of another length is refused, whatever the rest holds.
  f.system = &read;
  // The system and the solution set here are sound and of full length. Only answer_length is one
  // short, 99 for the order 100, so a report made from the vectors instead of the view would
  // succeed and fail the test.
  f.solution = &x;
  f.answer_length = x.size() - 1;
  EXPECT_EQ(gts::json_report(f, json).what, gts::error::kind::solution);
}

// ---- Verdicts: no PASSED for a test that could not have failed ----

// The order of largest kappa_1: there 30 kappa_1 eps is about 4.6, beyond what the forward-error
// test can judge, so an answer of all zeros has a ratio below 30.
constexpr int UNJUDGED_ORDER = 304;

// A row names what must be in the report and what must not. The second list matters because a
// report could show the right verdict and still claim PASSED for a test that was not able to
// judge.
struct verdict_case {
  const char* label;
  int order;
  const char* answer;  // "reference", "zeros", "exact" or "rounded" (the reference, rounded)
  bool json;
  int status;
  std::vector<std::string> pieces;  // in standard output
  std::vector<std::string> absent;
};

// Pieces that run over a line feed also fix which line follows which. At the order 304 the answer
// of zeros has a relative error of 1, below the bound of about 4.6, which is why only the residual
// can fail it.
const verdict_case VERDICT_CASES[] = {
    {"ReferenceWhereTheTestCannotJudge",
     UNJUDGED_ORDER,
     "reference",
     false,
     0,
     {" NOT JUDGED (below 30)\nnote: the forward error test cannot judge at this kappa_1: 30 "
      "kappa_1 eps is not below 1/3 (a margin of 3 for kappa_1, estimated from below)",
      "verdict: PASSED on the residual alone: the forward error test cannot judge at this "
      "kappa_1\n"},
     {"PASSED (below 30)", "whole numbers"}},
    {"ReferenceWhereTheTestCannotJudgeInJson",
     UNJUDGED_ORDER,
     "reference",
     true,
     0,
     {"\"forward_error_test\": \"NOT JUDGED\",\n    \"forward_error_judged\": false,",
      "\"passed\": true,", "\"verdict\": \"PASSED on the residual alone: "},
     {"\"forward_error_test\": \"PASSED\""}},
    // x^ = 0 passes the forward-error ratio there, and the residual fails it.
    {"ZerosWhereTheTestCannotJudge",
     UNJUDGED_ORDER,
     "zeros",
     false,
     1,
     {" NOT JUDGED (below 30)", "verdict: FAILED: the scaled residual is not below 16\n"},
     {"PASSED (below 30)"}},
    {"ReferenceWhereTheTestJudges",
     CHECKED_ORDER,
     "reference",
     true,
     0,
     {"\"forward_error_test\": \"PASSED\",\n    \"forward_error_judged\": true,",
      "\"whole_numbers\": false,\n    \"notes\": [],"},
     {"NOT JUDGED"}},
    {"WholeNumbersRoundedFromTheReference",
     CHECKED_ORDER,
     "rounded",
     false,
     0,
     {"note: the known x and the answer are whole numbers: rounding to whole numbers can hide "
      "an error there; --solution random draws an x with full digits\nverdict: PASSED\n"},
     {"NOT JUDGED"}},
    {"WholeNumbersInJson",
     CHECKED_ORDER,
     "exact",
     true,
     0,
     {"\"whole_numbers\": true,\n    \"notes\": [\n      \"the known x and the answer are whole "
      "numbers"},
     {}},
};

class verdicts : public testing::TestWithParam<verdict_case> {};

// googletest finds this by argument-dependent lookup when it shows a parameter. Without it the
// structure would be printed as raw bytes.
void PrintTo(const verdict_case& c, std::ostream* out) {
  *out << c.label;
}

TEST_P(verdicts, SayWhatTheTestsCouldJudge) {
  const verdict_case& c = GetParam();
  temp_dir dir;
  const gts::test_system s = made(c.order);
  ASSERT_FALSE(gts::write_test_system(s, (dir.path() / "system.txt").string()));
  // The vector starts as zeros of full length, which already is the "zeros" answer; the other
  // kinds replace it.
  std::vector<double> x(s.x.size(), 0.0);
  // A std::string, so that == below compares characters and not addresses.
  const std::string answer = c.answer;
  if (answer == "exact") x = s.x;
  if (answer == "reference" || answer == "rounded") ASSERT_FALSE(gts::reference_solution(s, x));
  // Rounding needs the solved values from the line above. As the known x is whole, a component
  // such as 3.0000001 becomes exactly 3 and its error vanishes, which is what the expected note
  // warns of.
  if (answer == "rounded")
    for (double& v : x) v = std::round(v);
  write_file(dir.path() / "answer.txt", values_text(x));
  std::vector<std::string> args = {"system.txt", "answer.txt"};
  if (c.json) args.insert(args.begin(), "--json");
  const run_result r = run_program(CHECKER, args, "", dir.path());
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string& piece : c.pieces)
    EXPECT_TRUE(has(r.out, piece)) << piece << "\n" << r.out;
  for (const std::string& piece : c.absent)
    EXPECT_FALSE(has(r.out, piece)) << piece << "\n" << r.out;
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores, as googletest requires.
INSTANTIATE_TEST_SUITE_P(Table, verdicts, testing::ValuesIn(VERDICT_CASES),
                         [](const testing::TestParamInfo<verdict_case>& info) {
                           return std::string(info.param.label);
                         });

struct svg_case {
  const char* label;
  std::vector<std::string> args;
  int status;
  std::string piece;  // of the picture when one is drawn, else of the message
  bool drawn;
};

// A picture is drawn only for an answer to a valid file, and replaces the old file whole; every
// refusal leaves the old file as it was.
TEST_F(check_report, PictureIsSelfContainedSvgThatRenders) {
  // The name holds two characters that XML reserves and a control byte that XML 1.0 does not allow
  // even as a reference. The picture must therefore show the byte as the text \x01.
  const std::string odd_name = "a<b&c\x01.txt";
  fs::copy_file(dir.path() / "system.txt", dir.path() / odd_name);
  // The status and the drawing are separate matters: an answer that fails its tests gives 1 and is
  // drawn all the same, while one that cannot be read gives 1 and no picture.
  const svg_case cases[] = {
      {"Passed", {"system.txt", "stable.txt"}, 0, "the reference solve (Cholesky)", true},
      {"Reference", {"--reference", "system.txt", "off.txt"}, 1, "FAILED: the scaled", true},
      {"Exact", {"system.txt", "exact.txt"}, 0, "100 exact zeros, on the row 0", true},
      {"NotFinite", {"system.txt", "nan.txt"}, 1, "2 not finite, crossed above the plot", true},
      {"EscapedName", {odd_name, "stable.txt"}, 0, "a&lt;b&amp;c\\x01.txt: order 100", true},
      {"WithJson", {"--json", "system.txt", "stable.txt"}, 0, "<polyline", true},
      {"NoSolution", {"system.txt"}, 2, "--plot draws a solution", false},
      {"InvalidFile",
       {"edited.txt", "stable.txt"},
       2,
       "no picture: the system file is invalid",
       false},
      {"UnreadableAnswer", {"system.txt", "one.txt"}, 1, "'one.txt': it holds 1 number", false},
  };
  for (const svg_case& c : cases) {
    // Put back for every case, since the case before may have replaced it with a drawing.
    write_file(dir.path() / "picture.svg", OLD_PICTURE);
    std::vector<std::string> args = {"--plot", "picture.svg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = check(args);
    EXPECT_EQ(r.status, c.status) << c.label << r.err;
    const std::string svg = read_file(dir.path() / "picture.svg");
    // Whether drawn or refused, no temporary file may be left beside the picture.
    EXPECT_EQ(list_dir(dir.path()).find(".tmp"), std::string::npos) << c.label;
    if (!c.drawn) {
      // The whole old content is compared, so a file emptied or partly overwritten fails too.
      EXPECT_EQ(svg, OLD_PICTURE) << c.label;
      EXPECT_TRUE(has(r.err, c.piece)) << c.label << ": " << r.err;
      continue;
    }
    EXPECT_TRUE(has(svg, c.piece)) << c.label;
    // The reference's lines at least; what lines show is the pictures' table's (log_chart_test).
    const std::vector<std::string> lines = svg_polylines(svg);
    EXPECT_GE(lines.size(), 2u) << c.label;
    // Each point is written with one comma, so counting commas counts points: no line may have
    // more than one point for each of the 100 components.
    for (const std::string& points : lines)
      EXPECT_LE(std::count(points.begin(), points.end(), ','), N) << c.label;
    // Any of these would run code or fetch something from outside, and the picture has to stand
    // alone in one file.
    for (const char* outside : {"<script", "href", "<image", "@import", "url("})
      EXPECT_FALSE(has(svg, outside)) << c.label << ": " << outside;
  }
  // The picture's whole form, for the escaped name: the strictest case.
  ASSERT_EQ(check({"--plot", "picture.svg", odd_name, "nan.txt"}).status, 1);
  // A text that is not empty names a tool that is missing here. This check comes last because
  // GTEST_SKIP returns from the test, and the checks above need no such tool.
  const std::string missing = expect_svg_renders(dir.path(), "picture.svg");
  if (!missing.empty()) GTEST_SKIP() << missing;
}

// Each refusal is a fault of the call, hence status 2. The cases cover a dash, an empty name, a
// missing value after the last option, a folder that does not exist and other names of standard
// output.
TEST_F(check_report, PictureIsRefusedBeforeAnythingIsWritten) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--plot", "-", "system.txt", "stable.txt"}, "--plot needs a file name"},
      {{"--plot", "", "system.txt", "stable.txt"}, "--plot needs a file name"},
      {{"system.txt", "stable.txt", "--plot"}, "--plot needs a file name"},
      {{"--plot", "no/such/folder/p.svg", "system.txt", "stable.txt"}, "no/such/folder"},
      // Standard output by another name: the picture would be mixed into the report.
      {{"--plot", "/dev/stdout", "system.txt", "stable.txt"},
       "--plot '/dev/stdout' is standard output, which holds the report: give another file\n"},
      {{"--plot", "/dev/fd/1", "system.txt", "stable.txt"}, "--plot '/dev/fd/1' is standard"},
  };
  for (const auto& c : cases) {
    // The listing is taken before and after the run, so a picture or temporary file created and
    // left behind shows up whatever its name.
    const std::string before = list_dir(dir.path());
    const run_result r = check(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_FALSE(has(r.out, "<svg")) << c.message;
    EXPECT_EQ(list_dir(dir.path()), before);
  }
  // The file the report is sent to, by its own name: found by its inode, and left as it was.
  write_file(dir.path() / "report.txt", OLD_PICTURE);
  // The shell must append with >>: a plain > would empty report.txt before the checker starts, and
  // the comparison below would fail whatever the checker did. After -c and its command the first
  // argument becomes $0, here the checker, and exec gives it the shell's place, so the status is
  // its own.
  const run_result r = run_program(
      "/bin/sh",
      {"-c", "exec \"$0\" --plot report.txt system.txt stable.txt >> report.txt", CHECKER}, "",
      dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "--plot 'report.txt' is standard output")) << r.err;
  EXPECT_EQ(read_file(dir.path() / "report.txt"), OLD_PICTURE);
}

// Names the stream in which a row of the table below looks for its piece.
enum class stream { out, err };

TEST(check_test_system, CommandLine) {
  temp_dir dir;
  write_file(dir.path() / "system.txt", original());
  write_file(dir.path() / "-odd.txt", original());
  // One line feed after the last record is accepted and two are not. The same file, given as an
  // answer, holds far more numbers than the order asks for.
  write_file(dir.path() / "broken.txt", original() + "\n\n");
  write_file(dir.path() / "saved.txt", original() + "\n");
  std::string crlf = original();
  // Inserting at p moves the line feed to p + 1, so the search goes on from p + 2. With "100\n" at
  // the start, p is 3, the line feed moves to 4 and the next search begins at 5; from 4 it would
  // find the same one without end.
  for (std::size_t p = crlf.find('\n'); p != std::string::npos; p = crlf.find('\n', p + 2))
    crlf.insert(p, "\r");
  write_file(dir.path() / "crlf.txt", crlf);
  write_file(dir.path() / "nan.txt", edited_text(not_a_number));
  write_file(dir.path() / "other.txt", edited_text(other_build));
  write_file(dir.path() / "indefinite.txt", edited_text(indefinite));
  // Singular on purpose, though rounding lets its Cholesky factorization through.
  gts::system_options singular;
  singular.condition = 1.0;
  singular.solution = gts::solution_kind::ones;
  singular.failure = gts::failure_kind::singular;
  ASSERT_FALSE(gts::write_test_system(3, singular, (dir.path() / "singular.txt").string()));
  {
    auto system = std::make_unique<linear_system>();
    // Must come before the solves: it fills the system from the text, and its result is needed to
    // make the inaccurate answer.
    const system_check check = check_system_text(original(), *system);
    vector x;
    cholesky_solution(*system, x);
    write_file(dir.path() / "stable.txt", solution_text(x, N));
    write_file(dir.path() / "inaccurate.txt",
               solution_text(inaccurate_answer(*system, check).data(), N));
  }
  std::string ones, twos;
  // 100 values of two bytes each, parted by spaces and not line feeds. The lines below rely on
  // that width when they cut values off the front.
  for (int i = 0; i < N; ++i) ones += "1 ", twos += "2 ";
  write_file(dir.path() / "right.txt", ones);
  write_file(dir.path() / "wrong.txt", twos);
  // The length 10 is given because a string built from a plain pointer would end at the null byte.
  // The piece stands in place of the first "1 ", so the count stays at 100 and only the null byte
  // is wrong.
  write_file(dir.path() / "nul.txt", std::string("1\0garbage ", 10) + ones.substr(2));
  write_file(dir.path() / "one.txt", "1\n");
  // Four values replace the first 8 bytes, which held four, and 96 follow: the count is right and
  // the first value that is not finite has index 2.
  write_file(dir.path() / "nan_answer.txt", "1 1 nan inf " + ones.substr(8));
  struct call {
    const char* name;
    std::vector<std::string> args;
    std::string input;  // what is piped to standard input
    int status;
    stream where;
    const char* piece;  // a piece of what `where` shows
  };
  const std::string try_help = "\nTry 'check_test_system --help'.";
  // Statuses follow what went wrong: 2 for a bad option, too many operands or a file that cannot
  // be opened, 1 for a file or answer whose content is at fault. Figures that are not fixed are
  // left out of the pieces, which is why the inaccurate answer takes two rows, one for the text on
  // each side of its ratio.
  const call calls[] = {
      {"LongHelp", {"--help"}, "", 0, stream::out, "usage: check_test_system"},
      {"ShortHelpGivesTheThresholds",
       {"-h"},
       "",
       0,
       stream::out,
       "PASSED below 16, and the forward\nerror ratio"},
      {"HelpNamesJson", {"--help"}, "", 0, stream::out, "\n  --json "},
      {"HelpNamesPlot", {"--help"}, "", 0, stream::out, "\n  --plot FILE.svg "},
      {"Version", {"--version"}, "", 0, stream::out, "check_test_system " GEN_TEST_SYSTEM_VERSION},
      {"NoOperand",
       {},
       "",
       2,
       stream::err,
       "a system file is needed\nTry 'check_test_system --help'.\n"},
      {"TooManyOperands", {"a", "b", "c"}, "", 2, stream::err, "too many operands\nTry"},
      {"UnknownLongOption",
       {"--frobnicate"},
       "",
       2,
       stream::err,
       "unknown option '--frobnicate'\nTry"},
      {"UnknownShortOption", {"-x", "system.txt"}, "", 2, stream::err, "unknown option '-x'\nTry"},
      {"OperandLikeAnOption", {"-odd.txt"}, "", 2, stream::err, "unknown option '-o'"},
      {"OperandAfterDoubleDash",
       {"--", "-odd.txt"},
       "",
       0,
       stream::out,
       "valid\nbyte for byte what this build writes\n"},
      {"MissingFile",
       {"missing.txt"},
       "",
       2,
       stream::err,
       "cannot open 'missing.txt': No such file or directory"},
      {"Folder", {"."}, "", 2, stream::err, "cannot read '.': Is a directory"},
      {"ControlByteInName", {"new\x1bline"}, "", 2, stream::err, R"(cannot open 'new\x1bline')"},
      {"ReportsTheOrderAndNorm", {"system.txt"}, "", 0, stream::out, "order: 100\nnorm of M: "},
      {"ReportsTheConditionNumber", {"system.txt"}, "", 0, stream::out, "\ncondition number: "},
      {"ValidFile",
       {"system.txt"},
       "",
       0,
       stream::out,
       "valid\nbyte for byte what this build writes\n"},
      {"LineFeedAtTheEnd",
       {"saved.txt"},
       "",
       0,
       stream::out,
       "valid\nnot byte for byte what this build writes: a line feed after the last record\n"},
      {"LineFeedAtTheEndWhenStrict",
       {"--strict", "saved.txt"},
       "",
       1,
       stream::out,
       "invalid: line 10102: not what this build writes for the order 100: a line feed after the "
       "last record, and the check is strict\n"},
      {"BlankLinesAtTheEnd",
       {"broken.txt"},
       "",
       1,
       stream::out,
       "invalid: line 10102: expected the end of the file"},
      {"CarriageReturns",
       {"crlf.txt"},
       "",
       1,
       stream::out,
       R"(invalid: line 1: expected the order, a whole number as "%d" writes it; found "100\r")"},
      {"NotANumberInM",
       {"nan.txt"},
       "",
       1,
       stream::out,
       "invalid: line 205: M[2][3] is not a finite number"},
      {"OtherBuild",
       {"other.txt"},
       "",
       0,
       stream::out,
       "valid\ndiffers from what this build writes from line 3 on"},
      {"OtherBuildWhenStrict",
       {"--strict", "other.txt"},
       "",
       1,
       stream::out,
       "invalid: line 3: not what this build writes"},
      {"StrictOnAValidFile",
       {"--strict", "system.txt"},
       "",
       0,
       stream::out,
       "byte for byte what this build writes"},
      {"RightAnswer",
       {"system.txt", "right.txt"},
       "",
       0,
       stream::out,
       "scaled residual: 0 PASSED (below 16)\nforward error ratio: 0 PASSED (below 30)\n"
       "note: the known x and the answer are whole numbers: rounding to whole numbers can hide "
       "an error there; --solution random draws an x with full digits\nverdict: PASSED\n"},
      {"WrongAnswer",
       {"system.txt", "wrong.txt"},
       "",
       1,
       stream::out,
       "verdict: FAILED: the scaled residual is not below 16, the forward error ratio not below "
       "30"},
      {"ReferenceSolverAnswer",
       {"system.txt", "stable.txt"},
       "",
       0,
       stream::out,
       "verdict: PASSED"},
      {"InaccurateAnswerPassesTheResidual",
       {"system.txt", "inaccurate.txt"},
       "",
       1,
       stream::out,
       " PASSED (below 16)\nforward error ratio: "},
      {"InaccurateAnswerFailsTheForwardError",
       {"system.txt", "inaccurate.txt"},
       "",
       1,
       stream::out,
       " FAILED (not below 30)\nverdict: FAILED: the forward error ratio is not below 30\n"},
      {"NotANumberInAnswerLargestError",
       {"system.txt", "nan_answer.txt"},
       "",
       1,
       stream::out,
       "largest error: nan (x^[2] is the first value that is not finite)\n"},
      {"NotANumberInAnswerVerdict",
       {"system.txt", "nan_answer.txt"},
       "",
       1,
       stream::out,
       "verdict: FAILED: x^[2] is not a finite number"},
      {"IndefiniteMatrix",
       {"indefinite.txt"},
       "",
       1,
       stream::out,
       "invalid: line 103: M is not positive definite"},
      {"SingularThatTheFactorizationPasses",
       {"--condition", "1", "--solution", "ones", "singular.txt"},
       "",
       0,
       stream::out,
       "valid\ndiffers from what this build writes from line 2"},
      {"SingularAsAskedThoughTheFactorizationPasses",
       {"--condition", "1", "--solution", "ones", "--failure", "singular", "singular.txt"},
       "",
       0,
       stream::out,
       "norm of b: 1.234172e+00\nvalid\nnot positive definite, as asked\nbyte for byte what "
       "this build writes\n"},
      {"ReferenceOption",
       {"system.txt", "--reference", "right.txt"},
       "",
       0,
       stream::out,
       "\nreference forward error ratio: "},
      {"AnswerOfTooManyNumbers",
       {"system.txt", "broken.txt"},
       "",
       1,
       stream::err,
       "'broken.txt': it holds"},
      {"AnswerOfOneNumber",
       {"system.txt", "one.txt"},
       "",
       1,
       stream::err,
       "'one.txt': it holds 1 number;"},
      {"AnswerWithANulByte",
       {"system.txt", "nul.txt"},
       "",
       1,
       stream::err,
       R"('nul.txt': line 1: value 1, "1\x00garbage", is not a number)"},
      {"MissingAnswer",
       {"system.txt", "missing.txt"},
       "",
       2,
       stream::err,
       "cannot open 'missing.txt'"},
      // Streams are read to their end, whatever size they claim.
      {"SystemOnStandardInput",
       {"-"},
       original(),
       0,
       stream::out,
       "valid\nbyte for byte what this build writes\n"},
      {"SystemOnDevStdin",
       {"/dev/stdin"},
       original(),
       0,
       stream::out,
       "valid\nbyte for byte what this build writes\n"},
      {"AnswerOnStandardInput", {"system.txt", "-"}, ones, 0, stream::out, "verdict: PASSED"},
      {"SystemOnStandardInputWithAnswerFile",
       {"-", "right.txt"},
       original(),
       0,
       stream::out,
       "verdict: PASSED"},
      {"AnswerOnDevStdin",
       {"system.txt", "/dev/stdin"},
       "1\n",
       1,
       stream::err,
       "'/dev/stdin': it holds 1 number;"},
      {"StandardInputTwice",
       {"-", "-"},
       "",
       2,
       stream::err,
       "standard input can be only one of the two files"},
  };
  // A file name with an escape byte, a null byte inside an answer and carriage returns all go
  // through the same checks here as the plain rows.
  for (const call& c : calls) {
    SCOPED_TRACE(c.name);
    const run_result r = run_program(CHECKER, c.args, c.input, dir.path());
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, c.status) << shown << r.err;
    const std::string& text = c.where == stream::err ? r.err : r.out;
    EXPECT_NE(text.find(c.piece), std::string::npos) << shown << "\n" << text;
    if (c.where == stream::err) {
      // rfind with position 0 tests the start alone: each message must open with the program's
      // name.
      EXPECT_EQ(r.err.rfind("check_test_system: ", 0), 0u) << shown << r.err;
    }
    // Both streams are searched, not only the one the row names, since a raw byte from a file name
    // or an answer could act on the user's terminal from either.
    EXPECT_FALSE(has_raw_control_bytes(r.out + r.err, true)) << shown;
  }
}

// A FIFO tells no size and is read to its end like a pipe.
TEST(check_test_system, ReadsAFifo) {
  temp_dir dir;
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until someone opens it for reading, so the writer needs its
  // own thread while this one starts the checker. The join comes after the run, when the text has
  // been taken.
  std::thread writer([&] { write_file(fifo, original()); });
  const run_result r = run_program(CHECKER, {"fifo"}, "", dir.path());
  writer.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("valid\nbyte for byte what this build writes\n"), std::string::npos)
      << r.out;
}

// A report that cannot be written is a failure with its message, whatever it would have said.
TEST(check_test_system, ReportThatCannotBeWrittenFails) {
  temp_dir dir;
  write_file(dir.path() / "system.txt", original());
  // /dev/full refuses every write for lack of space, and >&- starts the program with standard
  // output closed. The last row shows that --version is held to the same rule as a report.
  const std::pair<const char*, std::string> cases[] = {
      {"exec \"$0\" system.txt > /dev/full", "No space left on device"},
      {"exec \"$0\" system.txt >&-", "Bad file descriptor"},
      {"exec \"$0\" --version > /dev/full", "No space left on device"},
  };
  for (const auto& [command, why] : cases) {
    const run_result r = run_program("/bin/sh", {"-c", command, CHECKER}, "", dir.path());
    // The whole of standard error is compared, so one message and nothing else may appear.
    EXPECT_EQ(r.err, "check_test_system: cannot write standard output: " + why + "\n") << command;
    // The file itself is valid and would give 0: the failed write has to override that.
    EXPECT_EQ(r.status, 2) << command;
  }
}

// Under every limit of the address space, from the least the loader needs up to 1.2 GB and with
// either LAPACK, the checker succeeds or says that memory ran out; a run that hangs is killed at
// the time bound, and fails.
class checker_under_memory_limit : public ::testing::TestWithParam<bool> {};

TEST_P(checker_under_memory_limit, SucceedsOrSaysSoInTime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves far more address space than the limits";
#endif
  const bool openblas = GetParam();
  // A list of folders in the form LD_LIBRARY_PATH takes, parted by colons. The reference libraries
  // need two, one for LAPACK and one for BLAS.
  const std::string folders = openblas ? LAPACK_LIBRARY_DIRS "/openblas-pthread"
                                       : LAPACK_LIBRARY_DIRS "/lapack:" LAPACK_LIBRARY_DIRS "/blas";
  // Looks at the first folder only. Where the list has no colon, find gives npos and substr keeps
  // the whole text.
  if (!fs::exists(folders.substr(0, folders.find(':'))))
    GTEST_SKIP() << folders << " is not installed";
  temp_dir dir;
  const auto run = [&](long kilobytes, const std::vector<std::string>& args) {
    // The checker is $0, and shift 2 drops the limit and the folders so that "$@" holds only the
    // checker's own arguments. The limit, in kilobytes, is set before exec and passes on to
    // timeout and to the checker, which is killed after 60 seconds.
    std::vector<std::string> shell = {
        "-c",
        "limit=$1 folders=$2; shift 2; ulimit -v \"$limit\" && "
        "LD_LIBRARY_PATH=\"$folders\" exec timeout -s KILL 60 \"$0\" \"$@\"",
        CHECKER, std::to_string(kilobytes), folders};
    shell.insert(shell.end(), args.begin(), args.end());
    return run_program("/bin/sh", shell, "", dir.path());
  };
  // With LD_TRACE_LOADED_OBJECTS set, the loader of glibc lists the libraries it would use and
  // does not run the program.
  const run_result loaded = run_program(
      "/bin/sh",
      {"-c", "LD_LIBRARY_PATH=\"$1\" LD_TRACE_LOADED_OBJECTS=1 exec \"$0\"", CHECKER, folders}, "",
      dir.path());
  // Makes sure that the folders took effect: otherwise both parameters could run with the same
  // LAPACK and one of them would go untested.
  ASSERT_EQ(loaded.out.find("libopenblas") != std::string::npos, openblas) << loaded.out;
  constexpr long STEP = 5'000;
  // The search goes up in steps of 5,000 kB until --version succeeds, which needs little more than
  // loading. It ends at 1,200,000 kB even when no run succeeds.
  long least = STEP;
  while (least < 1'200'000 && run(least, {"--version"}).status != 0) least += STEP;
  write_file(dir.path() / "system.txt", generated_text(MAX_ORDER));
  // The first limits lie just above the point where loading works, where memory is tightest; the
  // fixed ones spread over the rest of the range.
  for (const long kilobytes : {least, least + STEP, least + 4 * STEP, 150'000L, 250'000L, 320'000L,
                               400'000L, 1'200'000L}) {
    // Below the least limit the program does not start, so its own message cannot be expected.
    // With a least of 155,000 kB, for instance, the 150,000 is passed over.
    if (kilobytes < least) continue;
    const run_result r = run(kilobytes, {"--reference", "system.txt"});
    // Three things must hold together: status 2, the checker's own wording at the start, and a
    // single line feed, so that no second message from a library or the runtime is accepted.
    const bool out_of_memory = r.status == 2 &&
                               r.err.rfind("check_test_system: not enough memory to ", 0) == 0 &&
                               std::count(r.err.begin(), r.err.end(), '\n') == 1;
    // Success with anything on standard error fails as well. A run that crashes or is killed at
    // the time bound fits neither form.
    EXPECT_TRUE((r.status == 0 && r.err.empty()) || out_of_memory)
        << kilobytes << " kB: status " << r.status << ", " << r.err;
  }
}

// Bool gives false and true, which become the names Reference and OpenBLAS in the test list.
INSTANTIATE_TEST_SUITE_P(Lapack, checker_under_memory_limit, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "OpenBLAS" : "Reference"; });

// Out of address space, the checker says so and exits 2; it never aborts. A file of order 700
// and its system need more than the limit, while the program and its libraries load in less.
TEST(check_test_system, RunsOutOfMemoryWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves far more address space than the limit";
#endif
  temp_dir dir;
  constexpr const char* LIMITED = "ulimit -v 30000 && exec \"$0\" \"$@\"";
  // A first run with --version tells a program that cannot load under this limit, which is a
  // matter of the machine, from one that runs out of memory while checking.
  if (run_program("/bin/sh", {"-c", LIMITED, CHECKER, "--version"}, "", dir.path()).status != 0)
    GTEST_SKIP() << "the program and its libraries do not load in 30 MB here";
  write_file(dir.path() / "system.txt", generated_text(MAX_ORDER));
  // The file is given once by name and once through a pipe, which tells no size beforehand, and
  // both ways of reading must end with the same message.
  for (const bool piped : {false, true}) {
    const run_result r =
        run_program("/bin/sh", {"-c", LIMITED, CHECKER, piped ? "-" : "system.txt"},
                    piped ? read_file(dir.path() / "system.txt") : "", dir.path());
    EXPECT_EQ(r.status, 2) << piped << r.err;
    // An exact comparison: text from an abort or an uncaught exception beside the message would
    // fail it.
    EXPECT_EQ(r.err, "check_test_system: not enough memory to check the file\n") << piped;
  }
}

}  // namespace
