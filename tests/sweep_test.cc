// The sweep: the library's over a caller's solve function, and sweep_test_system run as a user
// runs it, over one table of solvers built beside the tests (tests/sweep_solver.cc). A few small
// orders keep it quick under the sanitizers.
#include "gen_test_system/sweep.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace fs = std::filesystem;
namespace gts = gen_test_system;

namespace {

const std::vector<int> FEW_ORDERS = {100, 101, 102};
const fs::path PYTHON = "/usr/bin/python3";
constexpr const char* FEW_ORDERS_LIST = "100-102";

TEST(sweep_orders, ListsAreRead) {
  const struct {
    std::string list;
    std::vector<int> orders;
  } cases[] = {
      {"304", {304}},
      {"304,437,700", {304, 437, 700}},
      {"700,304,304", {304, 700}},  // ascending, each once
      {"100-103", {100, 101, 102, 103}},
      {"100-700/300", {100, 400, 700}},
      {"100-250/100,120", {100, 120, 200}},
      {"698-700,worst", {257, 304, 305, 465, 558, 601, 644, 649, 652, 684, 698, 699, 700}},
  };
  for (const auto& c : cases) {
    std::vector<int> orders;
    EXPECT_FALSE(gts::parse_orders(c.list, orders)) << c.list;
    EXPECT_EQ(orders, c.orders) << c.list;
  }
  EXPECT_EQ(gts::every_order().size(), 601u);
}

TEST(sweep_orders, ListsAreRefused) {
  for (const std::string list : {"", "99", "701", "300-200", "100-", "-700", "100-700/0",
                                 "100-700/", "1e2", "100,,200", "100 ", "worse", "100-700/50/2"}) {
    std::vector<int> orders = {1};
    const gts::error e = gts::parse_orders(list, orders);
    EXPECT_EQ(e.what, gts::error::kind::argument) << list;
    EXPECT_EQ(orders, std::vector<int>{1}) << list;
  }
}

gts::error exact_answer(const gts::test_system& system, std::vector<double>& x) {
  x = system.x;
  return {};
}

// The table's orders have the largest kappa_1, largest first: above the next one in the ranking
// (407, as bench/condition_main.cc prints it) and the first order.
TEST(sweep_orders, WorstHaveTheLargestKappa) {
  std::vector<int> orders(gts::WORST_ORDERS.begin(), gts::WORST_ORDERS.end());
  orders.insert(orders.end(), {100, 407});
  std::vector<gts::sweep_row> rows;
  gts::sweep_options options;
  options.jobs = 4;
  ASSERT_FALSE(gts::sweep(orders, exact_answer, rows, options));
  std::map<int, double> condition;
  for (const auto& row : rows) condition[row.order] = row.condition;
  for (std::size_t i = 1; i < gts::WORST_ORDERS.size(); ++i)
    EXPECT_GT(condition[gts::WORST_ORDERS[i - 1]], condition[gts::WORST_ORDERS[i]]);
  for (const int other : {100, 407})
    EXPECT_GT(condition[gts::WORST_ORDERS.back()], condition[other]) << other;
}

gts::error cholesky(const gts::test_system& system, std::vector<double>& x) {
  return gts::reference_solution(system, x);
}

TEST(sweep_library, ScoresEachOrderInTurn) {
  std::vector<gts::sweep_row> rows;
  std::vector<int> seen;
  gts::sweep_options options;
  options.on_row = [&seen](const gts::sweep_row& row) { seen.push_back(row.order); };
  ASSERT_FALSE(gts::sweep(FEW_ORDERS, cholesky, rows, options));
  ASSERT_EQ(rows.size(), FEW_ORDERS.size());
  EXPECT_EQ(seen, FEW_ORDERS);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].order, FEW_ORDERS[i]);
    EXPECT_TRUE(rows[i].passed());
    EXPECT_GT(rows[i].condition, 1e4);
    EXPECT_GE(rows[i].seconds, 0.0);
    // The figures are score_solution's for the same answer.
    gts::test_system system;
    ASSERT_FALSE(gts::make_test_system(rows[i].order, system));
    std::vector<double> x;
    ASSERT_FALSE(gts::reference_solution(system, x));
    gts::score figures;
    ASSERT_FALSE(gts::score_solution(system, x, figures));
    EXPECT_EQ(figures.forward_error_ratio, rows[i].figures.forward_error_ratio);
    EXPECT_EQ(figures.scaled_residual, rows[i].figures.scaled_residual);
  }
  EXPECT_TRUE(gts::summarize(rows).passed());
}

// A failure of kind `solution` is a FAILED row and the sweep goes on; any other stops it.
TEST(sweep_library, SolverFailures) {
  const auto failing = [](gts::error::kind what) {
    return [what](const gts::test_system& system, std::vector<double>& x) -> gts::error {
      if (system.order == 101) return {what, "no answer at 101", 0};
      return cholesky(system, x);
    };
  };
  std::vector<gts::sweep_row> rows;
  ASSERT_FALSE(gts::sweep(FEW_ORDERS, failing(gts::error::kind::solution), rows));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_FALSE(rows[1].solved);
  EXPECT_EQ(rows[1].failure, "no answer at 101");
  EXPECT_TRUE(rows[0].passed() && rows[2].passed());
  const gts::sweep_summary summary = gts::summarize(rows);
  EXPECT_EQ(summary.failed, 1);

  const gts::error stopped = gts::sweep(FEW_ORDERS, failing(gts::error::kind::argument), rows);
  EXPECT_EQ(stopped.what, gts::error::kind::argument);
  EXPECT_EQ(stopped.message, "no answer at 101");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].order, 100);

  const auto too_short = [](const gts::test_system&, std::vector<double>& x) {
    x.assign(3, 1.0);
    return gts::error{};
  };
  ASSERT_FALSE(gts::sweep({100}, too_short, rows));
  EXPECT_FALSE(rows[0].solved);
  EXPECT_NE(rows[0].failure.find("holds 3 values"), std::string::npos) << rows[0].failure;
}

TEST(sweep_library, JobsGiveTheSameRows) {
  const std::vector<int> orders = {100, 101, 102, 103, 104, 105};
  std::vector<gts::sweep_row> one;
  std::vector<gts::sweep_row> four;
  gts::sweep_options options;
  ASSERT_FALSE(gts::sweep(orders, cholesky, one, options));
  options.jobs = 4;
  ASSERT_FALSE(gts::sweep(orders, cholesky, four, options));
  ASSERT_EQ(one.size(), four.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_EQ(one[i].order, four[i].order);
    EXPECT_EQ(one[i].condition, four[i].condition);
    EXPECT_EQ(one[i].figures.forward_error_ratio, four[i].figures.forward_error_ratio);
    EXPECT_EQ(one[i].figures.scaled_residual, four[i].figures.scaled_residual);
  }
}

TEST(sweep_library, WorstRatioCountsNotANumberAsLargest) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<gts::sweep_row> rows(4);
  const double ratios[] = {3.0, nan, 50.0, 7.0};
  for (int i = 0; i < 4; ++i) {
    rows[i].order = 100 + i;
    rows[i].solved = i != 3;
    rows[i].figures.forward_error_ratio = ratios[i];
    rows[i].figures.residual_passed = rows[i].figures.forward_error_passed = i == 0;
  }
  const gts::sweep_summary summary = gts::summarize(rows);
  EXPECT_EQ(summary.failed, 3);
  EXPECT_EQ(summary.worst_order, 101);
  EXPECT_TRUE(std::isnan(summary.worst_ratio));
  rows.resize(1);
  EXPECT_EQ(gts::summarize(rows).worst_order, 100);
  EXPECT_EQ(gts::summarize({}).worst_order, 0);
}

// The command, run as a user runs it.

// A row of the printed table: its verdict and what follows the time.
struct table_row {
  std::string verdict;
  std::string reason;
  std::vector<std::string> fields;  // every field but the time
};

std::map<int, table_row> table_of(const std::string& out) {
  std::map<int, table_row> rows;
  std::istringstream lines(out);
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line) && !line.empty() &&
         std::isdigit(line[line.find_first_not_of(' ')])) {
    std::istringstream words(line);
    table_row row;
    std::string word;
    for (int field = 0; field < 6 && words >> word; ++field)
      if (field != 5) row.fields.push_back(word);
    std::getline(words, row.reason);
    row.verdict = row.fields.size() == 5 ? row.fields[4] : "";
    rows[std::stoi(row.fields[0])] = row;
  }
  return rows;
}

run_result run_sweep(const std::vector<std::string>& args, const fs::path& work_dir) {
  return run_program(SWEEP_TEST_SYSTEM_PATH, args, "", work_dir);
}

// The test solver on one BLAS thread: a Cholesky of order 100 on a thread a CPU costs more in
// waking them than it computes, and keeps the suite slow on a loaded machine.
std::vector<std::string> with_solver(std::vector<std::string> options,
                                     const std::vector<std::string>& solver) {
  options.insert(options.end(),
                 {"--", "/usr/bin/env", "OPENBLAS_NUM_THREADS=1", SWEEP_SOLVER_PATH});
  options.insert(options.end(), solver.begin(), solver.end());
  return options;
}

// A solver of the table: what it is run with, and what the sweep makes of it.
struct solver_case {
  std::string name;
  std::vector<std::string> options;
  std::vector<std::string> solver;  // the test solver's mode and arguments
  int status;
  std::map<int, std::string> failed;  // the FAILED orders and a part of their reason
};

const solver_case SOLVER_CASES[] = {
    {"files named", {}, {"good", "{system}", "{solution}"}, 0, {}},
    {"standard streams", {}, {"good"}, 0, {}},
    {"system named, answer on standard output", {}, {"good", "{system}", "-"}, 0, {}},
    {"system on standard input, answer named", {}, {"good", "-", "{solution}"}, 0, {}},
    {"perturbed at one order",
     {},
     {"perturb=101", "{system}", "{solution}"},
     1,
     {{101, "the forward error ratio is not below 30"}}},
    {"exits with 3",
     {},
     {"exit3"},
     1,
     {{100, "the solver exited with status 3"},
      {101, "the solver exited with status 3"},
      {102, "the solver exited with status 3"}}},
    {"killed by a signal",
     {"--jobs", "2"},
     {"signal"},
     1,
     {{100, "killed by signal 15"}, {101, "killed by signal 15"}, {102, "killed by signal 15"}}},
    {"past its time bound",
     {"--orders", "100", "--timeout", "0.3"},
     {"sleep"},
     1,
     {{100, "the solver ran past the time bound of 0.3 s"}}},
    {"too few values",
     {},
     {"few"},
     1,
     {{100, "the answer: it holds 99 numbers"},
      {101, "the answer: it holds 100 numbers"},
      {102, "the answer: it holds 101 numbers"}}},
};

class sweep_solvers : public testing::TestWithParam<solver_case> {};

TEST_P(sweep_solvers, RowsAndExitStatus) {
  const solver_case& c = GetParam();
  temp_dir work;
  std::vector<std::string> options = {"--orders", FEW_ORDERS_LIST};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const run_result r = run_sweep(with_solver(options, c.solver), work.path());
  EXPECT_EQ(r.status, c.status) << r.err;
  const std::map<int, table_row> rows = table_of(r.out);
  const std::size_t expected_rows = c.options.size() > 1 && c.options[0] == "--orders" ? 1 : 3;
  ASSERT_EQ(rows.size(), expected_rows) << r.out;
  for (const auto& [order, row] : rows) {
    const auto failed = c.failed.find(order);
    EXPECT_EQ(row.verdict, failed == c.failed.end() ? "PASSED" : "FAILED") << r.out;
    if (failed != c.failed.end()) {
      EXPECT_NE(row.reason.find(failed->second), std::string::npos) << r.out;
    }
  }
  EXPECT_NE(r.out.find("failed: " + std::to_string(c.failed.size()) + " of " +
                       std::to_string(expected_rows) + "\n"),
            std::string::npos)
      << r.out;
  // Without a terminal, the progress is a line an order.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), static_cast<long>(expected_rows))
      << r.err;
  // The perturbed answer's residual stays small; the error along that direction does not.
  if (c.solver[0].rfind("perturb", 0) == 0) {
    EXPECT_GT(std::stod(rows.at(101).fields[3]), gts::FORWARD_ERROR_THRESHOLD);
    EXPECT_LT(std::stod(rows.at(101).fields[2]), gts::RESIDUAL_THRESHOLD);
    EXPECT_NE(r.out.find("at order 101\n"), std::string::npos) << r.out;
  }
  // The solver's files went with the folder: only what a solver left in its own folder stays.
  EXPECT_EQ(list_dir(work.path()), c.solver[0] == "sleep" ? "solver.pid\n" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, sweep_solvers, testing::ValuesIn(SOLVER_CASES),
                         [](const testing::TestParamInfo<solver_case>& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(sweep_command, RefusedBeforeAnySolverRuns) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--", "no_such_solver_here"},
       "sweep_test_system: cannot start \"no_such_solver_here\": No such file or directory\n"},
      {{"--orders", "99", "--", "true"}, "the orders \"99\" are refused"},
      {{"--jobs", "0", "--", "true"}, "--jobs \"0\" is refused"},
      {{"--timeout", "-1", "--", "true"}, "--timeout \"-1\" is refused"},
      {{"--orders"}, "the option '--orders' needs an argument"},
      {{"--colour", "--", "true"}, "unknown option '--colour'"},
      {{"--plot", "-", "--", "true"}, "--plot needs a file name"},
      {{"--json", "no/such/folder/rows.json", "--", "true"},
       "cannot write \"no/such/folder/rows.json\""},
      {{}, "a solver to run is needed"},
  };
  for (const auto& c : cases) {
    temp_dir work;
    const run_result r = run_sweep(c.args, work.path());
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_EQ(r.out, "") << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(list_dir(work.path()), "");
  }
}

TEST(sweep_command, JobsGiveTheSameRows) {
  temp_dir work;
  const std::vector<std::string> solver = {"good", "{system}", "{solution}"};
  const run_result one = run_sweep(with_solver({"--orders", "100-105"}, solver), work.path());
  const run_result four =
      run_sweep(with_solver({"--orders", "100-105", "--jobs", "4"}, solver), work.path());
  ASSERT_EQ(one.status, 0) << one.err;
  ASSERT_EQ(four.status, 0) << four.err;
  const auto one_rows = table_of(one.out);
  const auto four_rows = table_of(four.out);
  ASSERT_EQ(one_rows.size(), 6u);
  ASSERT_EQ(four_rows.size(), 6u);
  for (const auto& [order, row] : one_rows) EXPECT_EQ(row.fields, four_rows.at(order).fields);
}

std::string figure_as_printed(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// A shell command's exit status, or -1 where it is not found.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(sweep_command, JsonAndPictureOfTheRows) {
  temp_dir work;
  const run_result r = run_sweep(
      with_solver({"--orders", FEW_ORDERS_LIST, "--json", "rows.json", "--plot", "rows.svg"},
                  {"perturb=101", "{system}", "{solution}"}),
      work.path());
  ASSERT_EQ(r.status, 1) << r.err;
  const auto table = table_of(r.out);
  const auto report = nlohmann::json::parse(read_file(work.path() / "rows.json"));
  ASSERT_EQ(report["orders"].size(), 3u);
  for (const auto& row : report["orders"]) {
    const int order = row["order"];
    EXPECT_TRUE(row["failure"].is_null());
    EXPECT_EQ(row["passed"], order != 101);
    // Each figure reads back to what the table printed, to every digit.
    EXPECT_EQ(figure_as_printed(row["solution"]["scaled_residual"]), table.at(order).fields[2]);
    EXPECT_EQ(figure_as_printed(row["solution"]["forward_error_ratio"]), table.at(order).fields[3]);
    EXPECT_EQ(row["solution"]["forward_error_threshold"], gts::FORWARD_ERROR_THRESHOLD);
    EXPECT_GT(row["condition_number"].get<double>(), 0.0);
  }
  EXPECT_EQ(report["summary"]["failed"], 1);
  EXPECT_EQ(report["summary"]["worst_order"], 101);
  EXPECT_EQ(report["summary"]["passed"], false);

  const std::string svg = read_file(work.path() / "rows.svg");
  EXPECT_EQ(svg.find("<script"), std::string::npos);
  EXPECT_NE(svg.find("sweep_test_system: 3 orders, 1 FAILED"), std::string::npos);
  // Parsed by xmllint and rendered by rsvg-convert, as the checker's picture is.
  std::string missing;
  if (shell("command -v xmllint > /dev/null") == 0) {
    EXPECT_EQ(shell("cd '" + work.path().string() + "' && xmllint --noout rows.svg"), 0);
  } else {
    missing += "xmllint (libxml2-utils) is missing: the SVG was not parsed. ";
  }
  if (shell("command -v rsvg-convert > /dev/null") == 0 && fs::exists(PYTHON)) {
    ASSERT_EQ(
        shell("cd '" + work.path().string() + "' && rsvg-convert -w 200 rows.svg -o rows.png"), 0);
    const run_result colours = run_program(
        PYTHON, {(fs::path(TESTS_DIR) / "png_colours.py").string(), "rows.png"}, "", work.path());
    ASSERT_EQ(colours.status, 0) << colours.err;
    EXPECT_GT(std::stoi(colours.out), 4) << "the rendered picture is nearly blank";
  } else {
    missing += "rsvg-convert (librsvg2-bin) or python3 is missing: the SVG was not rendered.";
  }
  if (!missing.empty()) GTEST_SKIP() << missing;
}

TEST(sweep_command, JsonInPlaceOfTheTable) {
  temp_dir work;
  const run_result r =
      run_sweep(with_solver({"--orders", "100", "--json", "-"}, {"exit3"}), work.path());
  ASSERT_EQ(r.status, 1) << r.err;
  const auto report = nlohmann::json::parse(r.out);
  ASSERT_EQ(report["orders"].size(), 1u);
  EXPECT_EQ(report["orders"][0]["failure"], "the solver exited with status 3");
  EXPECT_TRUE(report["orders"][0]["solution"].is_null());
  EXPECT_TRUE(report["summary"]["worst_order"].is_null());
  EXPECT_EQ(list_dir(work.path()), "");
}

// Interrupted while a solver runs: the solver stops, the folder goes, and the sweep ends by the
// same signal.
TEST(sweep_command, InterruptedSweepLeavesNothing) {
  temp_dir work;
  const std::string tmpdir = "TMPDIR=" + work.path().string();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(work.path().c_str()) != 0) _exit(126);
    execl("/usr/bin/env", "env", tmpdir.c_str(), SWEEP_TEST_SYSTEM_PATH, "--orders", "100-102",
          "--", SWEEP_SOLVER_PATH, "sleep", static_cast<char*>(nullptr));
    _exit(127);
  }
  pid_t solver = 0;
  for (int i = 0; i < 3000 && !(std::ifstream(work.path() / "solver.pid") >> solver); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(solver, 0);
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_EQ(list_dir(work.path()), "solver.pid\n");
  EXPECT_NE(kill(solver, 0), 0);
}

}  // namespace
