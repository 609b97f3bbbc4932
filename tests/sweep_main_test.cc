// sweep_test_system run as a user runs it, over one table of solvers built beside the tests
// (tests/sweep_solver.cc), the hostile among them: its rows and exit status, its refusals, its
// JSON and picture, what a solver is started with, a sweep interrupted while a solver runs and
// one under the limits of a shell. Every run is bounded in time, and leaves no process and no
// file behind.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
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

// Past this a sweep is killed: a fault that hangs fails its test instead of holding the suite.
constexpr const char* SWEEP_BOUND_SECONDS = "120";
constexpr int KILLED_AT_THE_BOUND = 128 + SIGKILL;

// The sweep as a shell starts it, after `shell` (limits, variables: "" for none), its scratch
// folders under `scratch` where one is given.
run_result run_sweep(const std::vector<std::string>& args, const fs::path& work_dir,
                     const std::string& shell = "", const fs::path& scratch = {}) {
  std::vector<std::string> command = {
      "-c",
      "scratch=$1; shift; " + shell + "\n" +
          "[ -z \"$scratch\" ] || export TMPDIR=\"$scratch\"; exec timeout -s KILL " +
          SWEEP_BOUND_SECONDS + " \"$0\" \"$@\"",
      SWEEP_TEST_SYSTEM_PATH, scratch.string()};
  command.insert(command.end(), args.begin(), args.end());
  return run_program("/bin/sh", command, "", work_dir);
}

// The processes whose ids the test solvers wrote in `dir`; each must be gone once the sweep ends.
std::vector<pid_t> lingering(const fs::path& dir) {
  std::vector<pid_t> left;
  for (const char* name : {"solver.pid", "descendant.pid"}) {
    std::ifstream ids(dir / name);
    for (pid_t id = 0; ids >> id;)
      if (kill(id, 0) == 0 || errno != ESRCH) left.push_back(id);
  }
  return left;
}

// What the folder holds besides those files of ids.
std::string files_left(const fs::path& dir) {
  std::string left;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename();
    if (name != "solver.pid" && name != "descendant.pid") left += name + "\n";
  }
  return left;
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
    // An order below the rule's, run for a chosen solution.
    {"runs an order below 100 for a random solution",
     {"--orders", "5", "--solution", "random"},
     {"exit3"},
     1,
     {{5, "the solver exited with status 3"}}},
    // Out of the sweep's process group and deaf to SIGTERM: stopped at the bound all the same.
    {"leaves the group",
     {"--orders", "100", "--timeout", "0.5"},
     {"leave_group"},
     1,
     {{100, "the solver ran past the time bound of 0.5 s"}}},
    // What a solver leaves running after its answer, however it detached itself, is stopped.
    {"leaves a child in a session of its own",
     {"--jobs", "2"},
     {"setsid_child", "{system}", "{solution}"},
     0,
     {}},
    {"leaves a child that takes in orphans",
     {},
     {"subreaper_child", "{system}", "{solution}"},
     0,
     {}},
    // An answer that is not a regular file is no answer, and cannot hold the sweep.
    {"answers with a FIFO",
     {"--orders", "100"},
     {"fifo", "{system}", "{solution}"},
     1,
     {{100, "the answer is a FIFO, not a regular file"}}},
    {"answers with a link",
     {"--orders", "100"},
     {"link", "{system}", "{solution}"},
     1,
     {{100, "the answer is a symbolic link, not a regular file"}}},
};

class sweep_solvers : public testing::TestWithParam<solver_case> {};

// A case by its name, not its bytes, in GoogleTest's and ctest's lines.
void PrintTo(const solver_case& c, std::ostream* out) {
  *out << c.name;
}

TEST_P(sweep_solvers, RowsAndExitStatus) {
  const solver_case& c = GetParam();
  temp_dir work;
  temp_dir scratch;
  std::vector<std::string> options = {"--orders", FEW_ORDERS_LIST};
  options.insert(options.end(), c.options.begin(), c.options.end());
  const run_result r = run_sweep(with_solver(options, c.solver), work.path(), "", scratch.path());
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
  // The solver's files went with the folder, and nothing the solver started runs on.
  EXPECT_EQ(files_left(work.path()), "");
  EXPECT_EQ(list_dir(scratch.path()), "");
  EXPECT_EQ(lingering(work.path()), std::vector<pid_t>{});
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
      {{"--orders", "99", "--", "true"}, "the order 99 is refused: a sweep runs 100 to 700"},
      {{"--orders", "0", "--", "true"}, "the orders \"0\" are refused: orders run from 1 to 700"},
      {{"--orders", "1-3,100", "--condition", "10", "--", "true"},
       "sweep_test_system: the order 1 is refused: a sweep runs 100 to 700 with the rule's "
       "solution (the default), 1 to 700 with the solution ones or random\n"},
      {{"--jobs", "0", "--", "true"}, "--jobs \"0\" is refused"},
      {{"--timeout", "-1", "--", "true"}, "--timeout \"-1\" is refused"},
      {{"--orders"}, "the option '--orders' needs an argument"},
      {{"--colour", "--", "true"}, "unknown option '--colour'"},
      {{"--plot", "-", "--", "true"}, "--plot needs a file name"},
      {{"--plot", "/dev/stdout", "--", "true"},
       "--plot '/dev/stdout' is standard output, which holds the table: give another file\n"},
      {{"--json", "/dev/fd/1", "--", "true"},
       "--json '/dev/fd/1' is standard output, which holds the table: give - for the JSON in "
       "its place\n"},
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

// Interrupted while a solver runs: the solver stops, even one that left the sweep's process group
// and ignores SIGTERM, the folder goes, and the sweep ends by the same signal.
TEST(sweep_command, InterruptedSweepLeavesNothing) {
  constexpr auto BOUND = std::chrono::seconds(60);
  const struct {
    int signal;
    const char* solver;
    const char* jobs;
  } cases[] = {{SIGINT, "sleep", "1"}, {SIGTERM, "leave_group", "1"}, {SIGHUP, "leave_group", "2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + ", solver " + c.solver);
    temp_dir work;
    temp_dir scratch;
    const std::string tmpdir = "TMPDIR=" + scratch.path().string();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (chdir(work.path().c_str()) != 0) _exit(126);
      execl("/usr/bin/env", "env", tmpdir.c_str(), SWEEP_TEST_SYSTEM_PATH, "--orders", "100-103",
            "--jobs", c.jobs, "--", SWEEP_SOLVER_PATH, c.solver, static_cast<char*>(nullptr));
      _exit(127);
    }
    pid_t solver = 0;
    for (int i = 0; i < 3000 && !(std::ifstream(work.path() / "solver.pid") >> solver); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(solver, 0);
    kill(pid, c.signal);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + BOUND;
    while (waitpid(pid, &status, WNOHANG) != pid && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the sweep did not end within " << BOUND.count() << " s";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_EQ(files_left(work.path()), "");
    EXPECT_EQ(list_dir(scratch.path()), "");
    EXPECT_EQ(lingering(work.path()), std::vector<pid_t>{});
  }
}

// The solver starts as the caller would start it: the caller's environment (OpenBLAS's thread
// count too, which the sweep asks for itself), every signal at its default and none blocked,
// though the sweep ignores SIGXFSZ and the caller SIGHUP and SIGCHLD, and the caller's CPUs.
TEST(sweep_command, SolverStartsAsTheCallerWouldStartIt) {
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  for (const std::string threads : {"", "5"}) {
    SCOPED_TRACE("OPENBLAS_NUM_THREADS=" + threads);
    temp_dir work;
    const std::string shell = threads.empty() ? "unset OPENBLAS_NUM_THREADS; trap '' HUP CHLD"
                                              : "export OPENBLAS_NUM_THREADS=" + threads;
    const run_result r =
        run_sweep({"--orders", "100", "--", SWEEP_SOLVER_PATH, "describe"}, work.path(), shell);
    EXPECT_EQ(r.status, 1) << r.err;
    std::set<std::string> lines;
    std::ifstream state(work.path() / "solver.state");
    for (std::string line; std::getline(state, line);) lines.insert(line);
    EXPECT_EQ(lines.count("env OPENBLAS_NUM_THREADS=" + threads), threads.empty() ? 0u : 1u);
    for (const std::string& line : lines) {
      if (line.find("OPENBLAS_NUM_THREADS") != std::string::npos) {
        EXPECT_EQ(line, "env OPENBLAS_NUM_THREADS=" + threads);
      }
      EXPECT_EQ(line.find("GEN_TEST_SYSTEM"), std::string::npos) << line;
    }
    EXPECT_EQ(lines.count("SigBlk:\t0000000000000000"), 1u);
    // From signal 32 on, the C library's own, which it ignores in every process it starts.
    constexpr unsigned long long STANDARD_SIGNALS = (1ULL << 31) - 1;
    unsigned long long ignored = STANDARD_SIGNALS;
    for (const std::string& line : lines)
      if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_EQ(ignored & STANDARD_SIGNALS, 0u) << read_file(work.path() / "solver.state");
    EXPECT_EQ(lines.count("cpus " + std::to_string(CPU_COUNT(&mask))), 1u);
  }
}

// A table that cannot be written is a failure with its message, as a report is for the checker.
TEST(sweep_command, TableThatCannotBeWrittenFails) {
  temp_dir work;
  const run_result r = run_sweep(with_solver({"--orders", "100", "--jobs", "1"}, {"good"}),
                                 work.path(), "exec > /dev/full");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(
      r.err.find("sweep_test_system: cannot write standard output: No space left on device\n"),
      std::string::npos)
      << r.err;
}

// A signal while --json or --plot is written, where the filesystem has no unnamed temporaries:
// the old file stays, whole, and no temporary beside it.
TEST(sweep_command, SignalWhileAnOutputIsWrittenLeavesTheOldFile) {
  for (const std::string output : {"rows.json", "rows.svg"}) {
    SCOPED_TRACE(output);
    temp_dir work;
    write_file(work.path() / output, "the user's own");
    const std::string shell = "export LD_PRELOAD='" WITHOUT_UNNAMED_FILES_PATH
                              " " SIGNAL_AT_CLOSE_PATH
                              "' ASAN_OPTIONS=verify_asan_link_order=0 SIGNAL_AT_CLOSE_OF='/." +
                              output + ".'";
    const run_result r = run_sweep(
        with_solver({"--orders", "100", output == "rows.json" ? "--json" : "--plot", output},
                    {"good"}),
        work.path(), shell);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(list_dir(work.path()), output + "\n");
    EXPECT_EQ(read_file(work.path() / output), "the user's own");
  }
}

// The lines of standard error that are not the progress of an order done.
std::vector<std::string> messages_besides_progress(const std::string& err) {
  std::vector<std::string> messages;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" done, ") == std::string::npos) messages.push_back(line);
  return messages;
}

// Under the limits a shell sets, the sweep ends in time with its rows or one line of its own:
// never by SIGXFSZ, SIGINT or a hang, whichever LAPACK it loads, and with its folder removed.
TEST(sweep_command, UnderLimitsEndsWithItsOwnMessage) {
  temp_dir work;
  temp_dir scratch;
  const std::vector<std::string> sweep = with_solver({"--orders", "100"}, {"good"});
  const run_result small_files = run_sweep(sweep, work.path(), "ulimit -f 100", scratch.path());
  EXPECT_EQ(small_files.status, 2);
  EXPECT_EQ(small_files.err.rfind("sweep_test_system: cannot write '", 0), 0u) << small_files.err;
  EXPECT_NE(small_files.err.find("': File too large; no file was created\n"), std::string::npos)
      << small_files.err;
  EXPECT_EQ(list_dir(scratch.path()), "");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves far more address space than the limits";
#endif
  for (const bool openblas : {true, false}) {
    const std::string folders = openblas ? LAPACK_LIBRARY_DIRS "/openblas-pthread"
                                         : LAPACK_LIBRARY_DIRS "/lapack:" LAPACK_LIBRARY_DIRS
                                                               "/blas";
    if (!fs::exists(folders.substr(0, folders.find(':')))) continue;
    for (const long kilobytes : {100'000L, 200'000L, 300'000L, 500'000L, 1'024'000L}) {
      SCOPED_TRACE((openblas ? "OpenBLAS, " : "reference LAPACK, ") + std::to_string(kilobytes) +
                   " kB");
      const run_result r = run_sweep(
          with_solver({"--orders", "100,700"}, {"good", "{system}", "{solution}"}), work.path(),
          "ulimit -v " + std::to_string(kilobytes) + "; export LD_LIBRARY_PATH='" + folders + "'",
          scratch.path());
      const bool rows =
          (r.status == 0 || r.status == 1) && r.out.find("failed: ") != std::string::npos;
      const bool own_message =
          r.status == 2 && messages_besides_progress(r.err).size() == 1 &&
          messages_besides_progress(r.err)[0].rfind("sweep_test_system: ", 0) == 0;
      EXPECT_TRUE(rows || own_message) << "status " << r.status << ": " << r.err;
      EXPECT_NE(r.status, KILLED_AT_THE_BOUND);
      EXPECT_EQ(list_dir(scratch.path()), "");
    }
  }
}
}  // namespace
