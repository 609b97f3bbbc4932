// The checker's report for scripts and its picture, run as a user runs them: the JSON read back by
// Python's json module, the SVG checked by xmllint and rendered by rsvg-convert.
#include <gtest/gtest.h>

#include <cstdio>

#include "gen_test_system/gen_test_system.h"
#include "test_support.h"

namespace gts = gen_test_system;
namespace fs = std::filesystem;

namespace {

// Runs the checker program on files in a temporary folder and judges it from outside, by its exit
// status, output, messages and the files it leaves. Before each test the fixture writes one system
// of order 100, two altered copies of it and five answers, which the tests then name by relative
// path. One test has a Python script turn the JSON report into lines and holds them against
// expected pieces and the text report; the other two cover the picture, drawn or refused. Where an
// outside tool is not installed, the test ends as skipped with the reason, not as failed.
const fs::path CHECKER = CHECK_TEST_SYSTEM_PATH;
const fs::path PYTHON = "/usr/bin/python3";
constexpr int N = 100;
constexpr const char* OLD_PICTURE = "what the user had";

// 17 significant digits bring a double back exactly when read again, which the "Exact" rows need
// for an error of exactly 0. The longest text, such as -1.2345678901234567e-308 with its line feed
// and NUL, takes 26 of the 32 bytes; a NaN or an infinity is printed as a short word.
std::string values_text(const std::vector<double>& x) {
  std::string text;
  char value[32];
  for (const double v : x) {
    std::snprintf(value, sizeof value, "%.17g\n", v);
    text += value;
  }
  return text;
}

// A system file of order N and answers to it: the reference solve's, the exact x, one off in
// every component, one with a NaN and an infinity, and one too short to read.
class check_report : public ::testing::Test {
 protected:
  // The library calls return something that tests false on success. An ASSERT that fails here
  // keeps the test body from running, so no test works on half a set of files.
  void SetUp() override {
    gts::test_system s;
    ASSERT_FALSE(gts::make_test_system(N, s));
    ASSERT_FALSE(gts::write_test_system(s, (dir.path() / "system.txt").string()));
    const std::string system = read_file(dir.path() / "system.txt");
    write_file(dir.path() / "saved.txt", system + "\n");
    std::string edited = system;
    // The x goes in before the last character of the first line that ends at or after offset 200.
    // It adds no line break, so the fault stays on the line that the "Invalid" row expects.
    edited.insert(edited.find('\n', 200) - 1, "x");  // into M[0][5], on line 7
    write_file(dir.path() / "edited.txt", edited);
    std::vector<double> x;
    ASSERT_FALSE(gts::reference_solution(s, x));
    write_file(dir.path() / "stable.txt", values_text(x));
    write_file(dir.path() / "exact.txt", values_text(s.x));
    std::vector<double> off = s.x;
    for (double& v : off) v += 1e-3;
    write_file(dir.path() / "off.txt", values_text(off));
    // These two overwrite values already shifted by 1e-3. The lower index, 2, is the one the
    // reports must name, and the picture must count 2 values that are not finite.
    off[2] = std::numeric_limits<double>::quiet_NaN();
    off[5] = std::numeric_limits<double>::infinity();
    write_file(dir.path() / "nan.txt", values_text(off));
    write_file(dir.path() / "one.txt", "1\n");
  }

  // The program runs with the temporary folder as its working directory, which is why the rows can
  // use bare names such as system.txt and find picture.svg there afterwards.
  run_result check(const std::vector<std::string>& args) {
    return run_program(CHECKER, args, "", dir.path());
  }

  // GoogleTest builds a new fixture object for every test, so files written by one test are not
  // there in the next.
  temp_dir dir;
};

// A plain substring search: a piece may stop in the middle of a line, as the "Invalid" row's fault
// does after M[0][5], and it also matches inside a longer key.
bool has(const std::string& text, const std::string& piece) {
  return text.find(piece) != std::string::npos;
}

struct json_case {
  const char* label;
  std::vector<std::string> args;  // after --json
  // Expected of both calls, with --json and without it.
  int status;
  std::vector<std::string> pieces;  // lines of what the reader prints
};

// Each figure the reader prints as the text report would (a "name: digits" line) must be in the
// text report of the same call, to every printed digit.
TEST_F(check_report, JsonReadsBackWithEveryKeyAndTheTextReportsDigits) {
  // The skip leaves the test at once, so without Python none of the rows below is run.
  if (!fs::exists(PYTHON)) GTEST_SKIP() << PYTHON << " is missing: the JSON is read back with it";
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
    // The report goes to the script as its input. The ASSERT on its status ends the whole test,
    // since output that cannot be parsed leaves no lines to search.
    const run_result read = run_program(
        PYTHON, {(fs::path(TESTS_DIR) / "read_json_report.py").string()}, r.out, dir.path());
    ASSERT_EQ(read.status, 0) << c.label << read.err << r.out;
    for (const std::string& piece : c.pieces)
      EXPECT_TRUE(has(read.out, piece)) << c.label << ": " << piece << "\n" << read.out;
    // The same arguments without --json: the choice of format must change neither the exit status
    // nor the messages.
    const run_result text = check(c.args);
    EXPECT_EQ(text.status, r.status) << c.label;
    EXPECT_EQ(text.err, r.err) << c.label;
    std::istringstream lines(read.out);
    // The script prints two kinds of line. Those with "=" were matched against the pieces above,
    // and some of them, such as fault={"line": 7, ...}, also hold ": ", so both conditions are
    // needed to pick out the figures.
    for (std::string line; std::getline(lines, line);)
      if (has(line, ": ") && !has(line, "=")) {
        // The blank or line feed after the figure makes it match to its end: without it, "name:
        // 1.23" would be found in "name: 1.234".
        EXPECT_TRUE(has(text.out, line + " ") || has(text.out, line + "\n"))
            << c.label << ": " << line << "\n"
            << text.out;
      }
  }
}

struct svg_case {
  const char* label;
  std::vector<std::string> args;
  int status;
  std::string piece;  // of the picture when one is drawn, else of the message
  // Not to be derived from the status: off.txt and one.txt both give 1, but only the first gets a
  // picture.
  bool drawn;
};

// "command -v" is built into the shell, hence /bin/sh; it exits with 0 when the tool is found. The
// name is pasted in unquoted, so it must be a plain word.
bool on_path(const fs::path& dir, const char* tool) {
  return run_program("/bin/sh", {"-c", std::string("command -v ") + tool}, "", dir).status == 0;
}

// A picture is drawn only for an answer to a valid file, and replaces the old file whole; every
// refusal leaves the old file as it was.
TEST_F(check_report, PictureIsSelfContainedSvgThatRenders) {
  // The hex escape ends at the dot, which makes this byte 1 followed by ".txt". XML needs "<" and
  // "&" escaped and cannot hold byte 1 at all, so the picture must show that byte as the four
  // characters \x01.
  const std::string odd_name = "a<b&c\x01.txt";
  fs::copy_file(dir.path() / "system.txt", dir.path() / odd_name);
  const svg_case cases[] = {
      {"Passed", {"system.txt", "stable.txt"}, 0, "the reference solve (Cholesky)", true},
      {"Reference", {"--reference", "system.txt", "off.txt"}, 1, "FAILED: the scaled", true},
      {"Exact", {"system.txt", "exact.txt"}, 0, "100 exact zeros, drawn at the floor", true},
      {"NotFinite", {"system.txt", "nan.txt"}, 1, "2 not finite, drawn at the top", true},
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
    // Put back for each row, so that a picture left by the row before cannot pass for this one's.
    write_file(dir.path() / "picture.svg", OLD_PICTURE);
    std::vector<std::string> args = {"--plot", "picture.svg"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = check(args);
    EXPECT_EQ(r.status, c.status) << c.label << r.err;
    const std::string svg = read_file(dir.path() / "picture.svg");
    // Checked for drawn and refused pictures alike: neither may leave a temporary file behind.
    EXPECT_EQ(list_dir(dir.path()).find(".tmp"), std::string::npos) << c.label;
    if (!c.drawn) {
      EXPECT_EQ(svg, OLD_PICTURE) << c.label;
      EXPECT_TRUE(has(r.err, c.piece)) << c.label << ": " << r.err;
      continue;
    }
    EXPECT_TRUE(has(svg, c.piece)) << c.label;
    const std::vector<std::string> lines = svg_polylines(svg);
    EXPECT_EQ(lines.size(), 4u) << c.label;  // the answer and the reference, in two panels
    // Each point is an "x,y" pair with one comma, so 100 commas mean 100 points: zeros and values
    // that are not finite must get a point too, not be dropped.
    for (const std::string& points : lines)
      EXPECT_EQ(std::count(points.begin(), points.end(), ','), N) << c.label;
    // Any of these could make a viewer run code or load something from elsewhere. The search for
    // "href" also catches "xlink:href".
    for (const char* outside : {"<script", "href", "<image", "@import", "url("})
      EXPECT_FALSE(has(svg, outside)) << c.label << ": " << outside;
  }
  // The picture's whole form, for the escaped name: the strictest case.
  ASSERT_EQ(check({"--plot", "picture.svg", odd_name, "nan.txt"}).status, 1);
  // Gathers what could not be checked, so that one missing tool does not stop the other check.
  std::string missing;
  if (on_path(dir.path(), "xmllint")) {
    const run_result lint =
        run_program("/bin/sh", {"-c", "xmllint --noout picture.svg"}, "", dir.path());
    EXPECT_EQ(lint.status, 0) << lint.err;
  } else {
    missing += "xmllint (libxml2-utils) is missing: the SVG was not parsed. ";
  }
  if (on_path(dir.path(), "rsvg-convert") && fs::exists(PYTHON)) {
    const run_result render = run_program(
        "/bin/sh", {"-c", "rsvg-convert -w 200 picture.svg -o picture.png"}, "", dir.path());
    ASSERT_EQ(render.status, 0) << render.err;
    const run_result colours = run_program(
        PYTHON, {(fs::path(TESTS_DIR) / "png_colours.py").string(), "picture.png"}, "", dir.path());
    ASSERT_EQ(colours.status, 0) << colours.err;
    // std::stoi throws if the output does not start with a number, which GoogleTest reports as a
    // failure.
    EXPECT_GT(std::stoi(colours.out), 4) << "the rendered picture is nearly blank";
  } else {
    missing += "rsvg-convert (librsvg2-bin) or python3 is missing: the SVG was not rendered.";
  }
  // Left to the end so that the checks above have run; a failure among them still counts, because
  // a failed test is not reported as skipped.
  if (!missing.empty()) GTEST_SKIP() << missing;
}

TEST_F(check_report, PictureIsRefusedBeforeAnythingIsWritten) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--plot", "-", "system.txt", "stable.txt"}, "--plot needs a file name"},
      {{"--plot", "", "system.txt", "stable.txt"}, "--plot needs a file name"},
      {{"system.txt", "stable.txt", "--plot"}, "--plot needs a file name"},
      {{"--plot", "no/such/folder/p.svg", "system.txt", "stable.txt"}, "no/such/folder"},
  };
  for (const auto& c : cases) {
    // Taken anew for each row and compared after the run, so a stray picture or temporary file
    // shows up as a changed listing.
    const std::string before = list_dir(dir.path());
    const run_result r = check(c.args);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_TRUE(has(r.err, c.message)) << r.err;
    EXPECT_EQ(list_dir(dir.path()), before);
  }
}

}  // namespace
