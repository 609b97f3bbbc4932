// sweep_test_system run as a user runs it, over one table of solvers built beside the tests
// (tests/sweep_solver.cc): its rows and exit status, its refusals, its JSON and picture, and a
// sweep interrupted while a solver runs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "gen_test_system/gen_test_system.h"
#include "test_support.h"

namespace fs = std::filesystem;
namespace gts = gen_test_system;

namespace {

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
       "sweep_test_system: cannot start 'no_such_solver_here': No such file or directory\n"},
      {{"--orders", "99", "--", "true"}, "the orders \"99\" are refused"},
      {{"--jobs", "0", "--", "true"}, "--jobs \"0\" is refused"},
      {{"--timeout", "-1", "--", "true"}, "--timeout \"-1\" is refused"},
      {{"--orders"}, "the option '--orders' needs an argument"},
      {{"--colour", "--", "true"}, "unknown option '--colour'"},
      {{"--plot", "-", "--", "true"}, "--plot needs a file name"},
      {{"--json", "no/such/folder/rows.json", "--", "true"},
       "cannot write 'no/such/folder/rows.json'"},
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
  const std::string missing = expect_svg_renders(work.path(), "rows.svg");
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
