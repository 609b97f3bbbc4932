// The library's sweep over a caller's solve function: the lists of orders read and refused, each
// order scored in turn, a solver's failures, and the same rows on any number of jobs.
#include "gen_test_system/sweep.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include "test_support.h"

namespace gts = gen_test_system;

namespace {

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
      // The orders below 100 of the solutions ones and random; a sweep refuses them for the rule.
      {"1-3,99", {1, 2, 3, 99}},
  };
  for (const auto& c : cases) {
    std::vector<int> orders;
    EXPECT_FALSE(gts::parse_orders(c.list, orders)) << c.list;
    EXPECT_EQ(orders, c.orders) << c.list;
  }
  EXPECT_EQ(gts::every_order().size(), 601u);
}

TEST(sweep_orders, ListsAreRefused) {
  for (const std::string list : {"", "0", "0-5", "701", "300-200", "100-", "-700", "100-700/0",
                                 "100-700/", "1e2", "100,,200", "100 ", "worse", "100-700/50/2"}) {
    std::vector<int> orders = {1};
    const gts::error e = gts::parse_orders(list, orders);
    EXPECT_EQ(e.what, gts::error::kind::argument) << list;
    EXPECT_EQ(orders, std::vector<int>{1}) << list;
  }
}

// Hands back the x that b was built from, so a sweep that only needs the condition numbers spends
// no time on solving. The empty error means success.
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
  // Keyed by order, so that the checks below look a condition up without relying on the position
  // of its row.
  std::map<int, double> condition;
  for (const auto& row : rows) condition[row.order] = row.condition;
  // Each neighbour must be strictly smaller, so the last entry is the least of the table, and
  // comparing that one alone with 100 and 407 covers the rest.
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
  // Records the orders as the callback reports them; with the default options they must arrive in
  // the order asked for.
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
    // The system is built and solved again outside the sweep. The figures are compared for exact
    // equality, since the same steps on the same data must give the same bits.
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
  // Builds a solver that fails at order 101 with the given kind of error and solves every other
  // order. The inner lambda copies the kind, because the parameter is gone once failing returns.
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

  // The same vector is passed again: it held three rows and must end with one, so a sweep replaces
  // old rows. The row of 100, finished before the error at 101, is kept.
  const gts::error stopped = gts::sweep(FEW_ORDERS, failing(gts::error::kind::argument), rows);
  EXPECT_EQ(stopped.what, gts::error::kind::argument);
  EXPECT_EQ(stopped.message, "no answer at 101");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].order, 100);

  // Reports success but gives three values for an order of 100. The sweep must check the length
  // itself and turn this into a failed row with a reason, not an error of its own.
  const auto too_short = [](const gts::test_system&, std::vector<double>& x) {
    x.assign(3, 1.0);
    return gts::error{};
  };
  ASSERT_FALSE(gts::sweep({100}, too_short, rows));
  EXPECT_FALSE(rows[0].solved);
  EXPECT_NE(rows[0].failure.find("holds 3 values"), std::string::npos) << rows[0].failure;
}

// Orders below 100 have a system with the solutions ones and random, and none with the rule's.
TEST(sweep_library, OrdersBelowTheRulesWithAChosenSolution) {
  std::vector<gts::sweep_row> rows;
  gts::sweep_options options;
  options.system.solution = gts::solution_kind::random;
  ASSERT_FALSE(gts::sweep({1, 2, 99}, exact_answer, rows, options));
  ASSERT_EQ(rows.size(), 3u);
  for (const gts::sweep_row& row : rows) {
    EXPECT_TRUE(row.passed()) << row.order;
    EXPECT_EQ(row.options.solution, gts::solution_kind::random);
  }
  // The default system, and a chosen spectrum with the rule's x: refused before any solve.
  options.system.solution = gts::solution_kind::rule;
  for (const double condition : {0.0, 1e3}) {
    options.system.condition = condition;
    const gts::error e = gts::sweep({100, 99}, exact_answer, rows, options);
    EXPECT_EQ(e.what, gts::error::kind::argument);
    EXPECT_EQ(e.message,
              "the order 99 is refused: a sweep runs 100 to 700 with the rule's solution (the "
              "default), 1 to 700 with the solution ones or random");
  }
}

// Everything but the seconds is compared, exactly and position by position: the number of jobs may
// change neither the figures nor the order of the rows.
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

// OpenBLAS asked for several threads of its own, where it is the LAPACK loaded, for as long as
// this lives: the programs start with one, a library's caller may not.
class several_openblas_threads {
 public:
  static constexpr int THREADS = 8;
  several_openblas_threads()
      : get_(reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"))),
        set_(reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) {
    if (!loaded()) return;
    before_ = get_();
    set_(THREADS);
  }
  ~several_openblas_threads() {
    if (loaded()) set_(before_);
  }
  several_openblas_threads(const several_openblas_threads&) = delete;
  several_openblas_threads& operator=(const several_openblas_threads&) = delete;
  bool loaded() const { return get_ != nullptr && set_ != nullptr; }

 private:
  int (*get_)();
  void (*set_)(int);
  int before_ = 0;
};

// Calls at the same time on several threads, OpenBLAS on several threads too: every reference
// figure, and so every report's text, comes out the same on every call, as the two calls of a
// report (one measures the text, one fills it) need.
TEST(sweep_library, ReferenceFiguresAreTheSameOnEveryCall) {
  const several_openblas_threads openblas;
  const std::vector<int> orders = {600, 650, 700};
  const gts::test_system system = made(gts::MAX_ORDER);
  gts::check_findings findings;
  findings.system = &system;
  findings.solution = &system.x;
  findings.reference = true;
  // Alone first, then on several threads at once.
  const auto report = [&](std::vector<gts::sweep_row>& rows, std::string& json, int jobs) {
    gts::sweep_options options;
    options.jobs = jobs;
    EXPECT_FALSE(gts::sweep(orders, cholesky, rows, options));
    EXPECT_FALSE(gts::json_report(findings, json));
  };
  std::vector<gts::sweep_row> alone;
  std::string alone_json;
  report(alone, alone_json, 1);
  ASSERT_EQ(alone.size(), orders.size());
  constexpr int CALLERS = 4;
  std::vector<std::vector<gts::sweep_row>> rows(CALLERS);
  std::vector<std::string> json(CALLERS);
  std::vector<std::thread> callers;
  for (int k = 0; k < CALLERS; ++k) callers.emplace_back([&, k] { report(rows[k], json[k], 2); });
  for (auto& caller : callers) caller.join();
  for (int k = 0; k < CALLERS; ++k) {
    EXPECT_EQ(json[k], alone_json) << "caller " << k;
    ASSERT_EQ(rows[k].size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
      const gts::score& a = alone[i].figures;
      const gts::score& b = rows[k][i].figures;
      EXPECT_TRUE(same_values(
          {alone[i].condition, a.scaled_residual, a.forward_error_ratio, a.largest_error},
          {rows[k][i].condition, b.scaled_residual, b.forward_error_ratio, b.largest_error}))
          << "caller " << k << ", order " << alone[i].order;
    }
  }
  if (!openblas.loaded()) GTEST_SKIP() << "OpenBLAS is not the LAPACK loaded here";
}

// The rows are filled by hand, without solving. Order 100 passes, 101 has a NaN ratio, 102 fails
// with 50, and 103 counts as unsolved, so three of the four fail. NaN compares false with every
// number, so a plain search for the maximum could pass over it and report 102.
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
  // NaN is unequal even to itself, so an equality check could not confirm it.
  EXPECT_TRUE(std::isnan(summary.worst_ratio));
  rows.resize(1);
  EXPECT_EQ(gts::summarize(rows).worst_order, 100);
  // With no rows there is no worst order, and 0 stands for that, as it can't be a real order.
  EXPECT_EQ(gts::summarize({}).worst_order, 0);
}

}  // namespace
