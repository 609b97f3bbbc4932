// The systems on demand: each construction against the independent implementation's digests
// (tests/independent_construction.py wrote tests/constructions_digests.txt from the manual page's
// formulas), the refusals of the library and of the programs' command lines, and one run of each
// program as a user makes it.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gen_test_system/gen_test_system.h"
#include "gen_test_system/sweep.h"
#include "system_on_demand.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace gts = gen_test_system;

namespace {

struct construction {
  std::string label;
  int order = 0;
  gts::system_options options;
  std::string sha256;
  std::uintmax_t bytes = 0;
};

template <typename kind>
kind named_value(const std::string& name, std::initializer_list<const char*> names) {
  int k = 0;
  for (const char* n : names) {
    if (name == n) return static_cast<kind>(k);
    ++k;
  }
  ADD_FAILURE() << "unknown name " << name;
  return kind{};
}

std::vector<construction> constructions() {
  std::ifstream table(fs::path(TESTS_DIR) / "constructions_digests.txt");
  std::vector<construction> rows;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream in(line);
    construction c;
    std::string spectrum, solution, precision, failure;
    in >> c.label >> c.order >> c.options.seed >> c.options.condition >> spectrum >> solution >>
        precision >> failure >> c.sha256 >> c.bytes;
    c.options.spectrum = named_value<gts::spectrum_mode>(
        spectrum, {"one-large", "one-small", "geometric", "arithmetic", "random"});
    c.options.solution = named_value<gts::solution_kind>(solution, {"rule", "ones", "random"});
    c.options.precision = named_value<gts::precision_kind>(precision, {"double", "single"});
    c.options.failure = named_value<gts::failure_kind>(failure, {"none", "singular", "indefinite"});
    rows.push_back(c);
  }
  return rows;
}

// Every construction gives the independent implementation's bytes, written as a file and made in
// memory alike, and on one thread as on all; and under a caller's rounding toward zero, which
// the library sets aside for its calls and gives back.
TEST(constructions, match_the_independent_implementation) {
  const std::vector<construction> rows = constructions();
  ASSERT_FALSE(rows.empty()) << "no constructions were read";
  temp_dir dir;
  for (const construction& c : rows) {
    SCOPED_TRACE(c.label);
    const fs::path file = dir.path() / (c.label + ".txt");
    ASSERT_FALSE(gts::write_test_system(c.order, c.options, file.string()));
    EXPECT_EQ(sha256_of_file(file), c.sha256);
    EXPECT_EQ(fs::file_size(file), c.bytes);
    ASSERT_EQ(std::fesetround(FE_TOWARDZERO), 0);
    gts::test_system made;
    const gts::error e = gts::make_test_system(c.order, c.options, made, 1);
    EXPECT_EQ(std::fegetround(), FE_TOWARDZERO);
    std::fesetround(FE_TONEAREST);
    ASSERT_FALSE(e) << e.message;
    const fs::path again = dir.path() / (c.label + ".made.txt");
    ASSERT_FALSE(gts::write_test_system(made, again.string()));
    EXPECT_EQ(sha256_of_file(again), c.sha256);
  }
}

// With the default seed the drawn construction is the default system's, which its own faster
// road builds: the two must agree to the bit, as the seeded ones then follow the same draws.
TEST(constructions, drawn_with_the_default_seed_is_the_default_system) {
  namespace d = gts::detail;
  const auto built = std::make_unique<d::working_set>();
  const auto chosen = std::make_unique<d::working_set>();
  for (const int n : {gts::MIN_ORDER, 333, gts::MAX_ORDER}) {
    d::build_test_system(*built, n);
    d::build_system_of_options(*chosen, n, gts::system_options{});
    for (int i = 0; i < n; ++i)
      ASSERT_EQ(0, std::memcmp(built->system.m[i], chosen->system.m[i], sizeof(double) * n))
          << "order " << n << ", row " << i;
    EXPECT_EQ(0, std::memcmp(built->system.b, chosen->system.b, sizeof(double) * n));
  }
}

struct refusal {
  const char* label;
  int order;
  gts::system_options options;
  const char* says;
};

gts::system_options with(void (*set)(gts::system_options&)) {
  gts::system_options o;
  set(o);
  return o;
}

const refusal REFUSALS[] = {
    {"SeedZero", 300, with([](auto& o) { o.seed = 0; }), "the generator takes 0 as 1"},
    {"ConditionBelowOne", 300, with([](auto& o) { o.condition = 0.5; }), "at least 1"},
    {"ConditionNotANumber", 300, with([](auto& o) { o.condition = std::nan(""); }), "at least 1"},
    {"ConditionPastDouble", 300, with([](auto& o) { o.condition = 1e16; }),
     "not positive definite in every mode"},
    {"SingleWithoutCondition", 300,
     with([](auto& o) { o.precision = gts::precision_kind::single_precision; }),
     "single precision needs a chosen condition"},
    {"ConditionPastSingle", 300, with([](auto& o) {
       o.precision = gts::precision_kind::single_precision;
       o.condition = 1e8;
     }),
     "rounded to float32 is not positive definite"},
    {"RuleBelowItsOrders", 50, with([](auto& o) { o.condition = 1e3; }),
     "with the solution ones or random, from 1"},
    {"PastTheLargestOrder", 701, with([](auto& o) { o.solution = gts::solution_kind::ones; }),
     "the order 701 is refused"},
    {"FailureWithoutCondition", 300, with([](auto& o) {
       o.solution = gts::solution_kind::ones;
       o.failure = gts::failure_kind::singular;
     }),
     "a failure on purpose needs a chosen condition"},
    {"UnknownSpectrum", 300, with([](auto& o) {
       o.condition = 10;
       o.spectrum = static_cast<gts::spectrum_mode>(9);
     }),
     "unknown"},
};

class option_refusals : public testing::TestWithParam<refusal> {};

// Each call refuses before anything is made or written: the file named is never created.
TEST_P(option_refusals, RefusedWithTheReason) {
  const refusal& r = GetParam();
  temp_dir dir;
  const fs::path file = dir.path() / "system.txt";
  const gts::error written = gts::write_test_system(r.order, r.options, file.string());
  EXPECT_EQ(written.what, gts::error::kind::argument);
  EXPECT_NE(written.message.find(r.says), std::string::npos) << written.message;
  EXPECT_FALSE(fs::exists(file));
  gts::test_system made;
  EXPECT_EQ(gts::make_test_system(r.order, r.options, made).what, gts::error::kind::argument);
}

INSTANTIATE_TEST_SUITE_P(Calls, option_refusals, testing::ValuesIn(REFUSALS),
                         [](const auto& info) { return std::string(info.param.label); });

struct command_refusal {
  const char* label;
  const char* program;
  std::vector<std::string> args;
  const char* says;
};

const command_refusal COMMAND_REFUSALS[] = {
    {"GeneratorSpectrum",
     GEN_TEST_SYSTEM_PATH,
     {"--condition", "1e4", "--spectrum", "flat", "300", "s.txt"},
     "--spectrum \"flat\" is refused: it takes one-large, one-small"},
    {"GeneratorSeedZero",
     GEN_TEST_SYSTEM_PATH,
     {"--seed", "0", "300", "s.txt"},
     "the seed 0 is refused"},
    {"GeneratorSeedWord",
     GEN_TEST_SYSTEM_PATH,
     {"--seed", "x1", "300", "s.txt"},
     "--seed \"x1\" is refused"},
    {"GeneratorLowOrderOfTheRule",
     GEN_TEST_SYSTEM_PATH,
     {"--condition", "1e4", "50", "s.txt"},
     "\"50\" is refused"},
    {"CheckerPrecision",
     CHECK_TEST_SYSTEM_PATH,
     {"--precision", "half", "s.txt"},
     "--precision \"half\" is refused: it takes double, single"},
    {"CheckerCondition",
     CHECK_TEST_SYSTEM_PATH,
     {"--condition", "1e4x", "s.txt"},
     "--condition \"1e4x\" is refused"},
    {"SweepWorstWithOptions",
     SWEEP_TEST_SYSTEM_PATH,
     {"--orders", "worst", "--seed", "3", "--", "true"},
     "--orders worst is the list"},
    {"SweepConditionsOverOrders",
     SWEEP_TEST_SYSTEM_PATH,
     {"--conditions", "1e2,1e4", "--orders", "100-102", "--", "true"},
     "--conditions sweeps one order"},
    {"SweepFailureOnPurpose",
     SWEEP_TEST_SYSTEM_PATH,
     {"--conditions", "1e2", "--failure", "indefinite", "--", "true"},
     "a system that fails on purpose has none"},
    {"SweepConditionList",
     SWEEP_TEST_SYSTEM_PATH,
     {"--conditions", "1e2,,1e4", "--", "true"},
     "--conditions \"1e2,,1e4\" is refused"},
};

class command_refusals : public testing::TestWithParam<command_refusal> {};

// A refused command line says why on one line of standard error, exits non-zero and writes no
// file.
TEST_P(command_refusals, RefusedWithTheReason) {
  const command_refusal& r = GetParam();
  temp_dir dir;
  const run_result run = run_program(r.program, r.args, "", dir.path());
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find(r.says), std::string::npos) << run.err;
  EXPECT_EQ(list_dir(dir.path()), "");
}

INSTANTIATE_TEST_SUITE_P(CommandLines, command_refusals, testing::ValuesIn(COMMAND_REFUSALS),
                         [](const auto& info) { return std::string(info.param.label); });

constexpr const char* NUMPY_SOLVE =
    "import sys, numpy as np\n"
    "t = sys.stdin.read().split('\\n'); n = int(t[0])\n"
    "m = np.array([float(l.split()[2]) for l in t[1:1 + n * n]]).reshape(n, n)\n"
    "b = np.array([float(l.split()[1]) for l in t[1 + n * n:]])\n"
    "x = np.linalg.solve(m, b)\n"
    "digits = sys.argv[1] == 'whole'\n"
    "sys.stdout.write(''.join(('%d\\n' % round(v)) if digits else ('%.17g\\n' % v) for v in x))\n";

const std::vector<std::string> ASKED = {"--condition", "1e8", "--solution", "random"};

std::vector<std::string> asked_and(std::vector<std::string> rest) {
  std::vector<std::string> args = ASKED;
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// Order 500 at kappa 1e8 with a random solution: the checker given the same options proves the
// file byte for byte and passes numpy's answer, prints the condition asked beside its kappa_1,
// and fails the same answer rounded to whole numbers; without the options it names them as the
// reason the file's b does not fit.
TEST(systems_on_demand, made_checked_and_scored) {
  temp_dir dir;
  const fs::path solver = dir.path() / "solve.py";
  write_file(solver, NUMPY_SOLVE);
  ASSERT_EQ(run_command_line(asked_and({"500", "system.txt"}), dir.path()).status, 0);
  for (const char* digits : {"all", "whole"}) {
    const run_result solved = run_program(
        "/bin/sh",
        {"-c", PYTHON.string() + " solve.py " + digits + " < system.txt > " + digits + ".txt"}, "",
        dir.path());
    ASSERT_EQ(solved.status, 0) << solved.err;
  }
  const run_result exact =
      run_program(CHECK_TEST_SYSTEM_PATH, asked_and({"--plot", "p.svg", "system.txt", "all.txt"}),
                  "", dir.path());
  EXPECT_EQ(exact.status, 0) << exact.out << exact.err;
  // The report and the picture name what the system was made of.
  const char* made_of = "seed 853, condition 1e+08, spectrum geometric, solution random";
  EXPECT_NE(exact.out.find(made_of), std::string::npos) << exact.out;
  EXPECT_NE(read_file(dir.path() / "p.svg").find(made_of), std::string::npos);
  EXPECT_NE(exact.out.find("byte for byte what this build writes"), std::string::npos);
  EXPECT_NE(exact.out.find("(kappa_2 asked for: 1e+08)"), std::string::npos) << exact.out;
  EXPECT_NE(exact.out.find("verdict: PASSED"), std::string::npos);
  const run_result whole =
      run_program(CHECK_TEST_SYSTEM_PATH, asked_and({"system.txt", "whole.txt"}), "", dir.path());
  EXPECT_EQ(whole.status, 1);
  EXPECT_NE(whole.out.find("verdict: FAILED"), std::string::npos) << whole.out;
  const run_result bare = run_program(CHECK_TEST_SYSTEM_PATH, {"system.txt"}, "", dir.path());
  EXPECT_EQ(bare.status, 1);
  EXPECT_NE(bare.out.find("b is not M x for the x of the rule: give the options it was written "
                          "with"),
            std::string::npos)
      << bare.out;
}

// A single-precision system's picture names its unit roundoff u, never the double's eps.
TEST(systems_on_demand, single_precision_picture_names_u) {
  temp_dir dir;
  const std::vector<std::string> single = {"--condition", "1e3",         "--solution",
                                           "ones",        "--precision", "single"};
  std::vector<std::string> make = single;
  make.insert(make.end(), {"100", "system.txt"});
  ASSERT_EQ(run_command_line(make, dir.path()).status, 0);
  std::string ones;
  for (int i = 0; i < 100; ++i) ones += "1\n";
  write_file(dir.path() / "ones.txt", ones);
  std::vector<std::string> check = single;
  check.insert(check.end(), {"--plot", "p.svg", "system.txt", "ones.txt"});
  const run_result run = run_program(CHECK_TEST_SYSTEM_PATH, check, "", dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const std::string svg = read_file(dir.path() / "p.svg");
  EXPECT_NE(svg.find("\u03ba\u2081\u00b7u = "), std::string::npos);
  EXPECT_EQ(svg.find("\u03ba\u2081\u00b7\u03b5"), std::string::npos);
  EXPECT_NE(svg.find("precision single"), std::string::npos);
}

// A system made to fail is valid to a check told so, which says so, and invalid to one that is
// not: its Cholesky factorization fails.
TEST(systems_on_demand, failure_on_purpose_as_asked) {
  temp_dir dir;
  const std::string file = (dir.path() / "failing.txt").string();
  for (const gts::failure_kind failure :
       {gts::failure_kind::singular, gts::failure_kind::indefinite}) {
    gts::system_options asked;
    asked.condition = 1e3;
    asked.solution = gts::solution_kind::ones;
    asked.failure = failure;
    ASSERT_FALSE(gts::write_test_system(30, asked, file));
    gts::test_system read;
    gts::file_report report;
    const gts::error e = gts::read_test_system(file, read, &report, {false, &asked});
    EXPECT_FALSE(e) << e.message;
    EXPECT_TRUE(report.not_positive_definite_as_asked);
    EXPECT_TRUE(report.same_as_this_build);
    asked.failure = gts::failure_kind::none;
    const gts::error unasked = gts::read_test_system(file, read, &report, {false, &asked});
    EXPECT_NE(unasked.message.find("not positive definite"), std::string::npos) << unasked.message;
  }
}

// A sweep over kappa at one order: a row for each condition, the table showing the one asked,
// the JSON naming every parameter, and the error drawn against kappa with kappa u.
TEST(systems_on_demand, swept_over_conditions) {
  temp_dir dir;
  write_file(dir.path() / "solve.py", NUMPY_SOLVE);
  const run_result run = run_program(
      SWEEP_TEST_SYSTEM_PATH,
      {"--conditions", "1e2,1e6,1e10", "--orders", "150", "--solution", "random", "--json",
       "sweep.json", "--plot", "sweep.svg", "--", PYTHON.string(), "solve.py", "all"},
      "", dir.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("kappa asked"), std::string::npos) << run.out;
  for (const char* row : {"1.000000e+02    150", "1.000000e+06    150", "1.000000e+10    150"})
    EXPECT_NE(run.out.find(row), std::string::npos) << row << "\n" << run.out;
  // The worst row named by its condition as well as its order.
  EXPECT_NE(run.out.find(" at order 150, condition "), std::string::npos) << run.out;
  const std::string json = read_file(dir.path() / "sweep.json");
  for (const char* key : {"\"seed\": 853", "\"condition_asked\": 1e+06",
                          "\"spectrum\": "
                          "\"geometric\"",
                          "\"solution\": \"random\"", "\"precision\": \"double\""})
    EXPECT_NE(json.find(key), std::string::npos) << key;
  const std::string svg = read_file(dir.path() / "sweep.svg");
  EXPECT_NE(svg.find("\u03ba asked"), std::string::npos);
  EXPECT_NE(svg.find("3 conditions, 0 FAILED"), std::string::npos);
  EXPECT_NE(svg.find("\u03ba\u00b7u"), std::string::npos);
  EXPECT_EQ(expect_svg_renders(dir.path(), "sweep.svg"), "");
}

}  // namespace
