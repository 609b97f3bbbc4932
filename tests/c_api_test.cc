// The C interface as a C caller meets it: the checker's texts of an answer, the sweep that calls
// back on several jobs, and each bad call given its status and its reason.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "gen_test_system/gen_test_system.h"
#include "gen_test_system/gen_test_system_c.h"
#include "test_support.h"

namespace gts = gen_test_system;

namespace {

struct c_system {
  explicit c_system(int order) : s(made(order)) {}
  gts::test_system s;
  gts_system view() const { return {s.order, s.m.data(), s.b.data(), s.x.data(), 0.0}; }
};

// A text asked for as the header says: its length first, then a buffer of that length and one.
std::string c_text(gts_status (*call)(const gts_answer*, char*, size_t, size_t*, gts_error*),
                   const gts_answer& answer) {
  gts_error error;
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
  int failing_order = 0;
  gts_status failing_status = GTS_SOLUTION;
  int stopping_order = 0;  // raises `stop` once this order is solved
  int stop = 0;
  std::atomic<int> calls{0};
};

gts_status c_solve(void* context, const gts_system* system, double* x, gts_error* error) {
  auto& solver = *static_cast<c_solver*>(context);
  ++solver.calls;
  if (system->order == solver.failing_order) {
    std::snprintf(error->message, sizeof error->message, "no answer for %d", system->order);
    return solver.failing_status;
  }
  std::copy(system->x, system->x + system->order, x);
  if (system->order == solver.stopping_order) __atomic_store_n(&solver.stop, 1, __ATOMIC_RELEASE);
  return GTS_OK;
}

gts_sweep_options sweep_options(int jobs, int threads, const int* stop = nullptr) {
  gts_sweep_options options{};
  options.size = sizeof options;
  options.jobs = jobs;
  options.threads = threads;
  options.stop = stop;
  return options;
}

TEST(c_interface, SweepCallsBackOnTwoJobsAndFailsOneRow) {
  const std::vector<int> orders = {100, 101, 102};
  std::vector<gts_sweep_row> rows(orders.size());
  c_solver solver;
  solver.failing_order = 101;
  gts_error error;
  std::size_t done = 0;
  const gts_sweep_options options = sweep_options(2, 1);
  ASSERT_EQ(gts_sweep(orders.data(), orders.size(), &options, c_solve, &solver, rows.data(), &done,
                      &error),
            GTS_OK)
      << error.message;
  ASSERT_EQ(done, orders.size());
  EXPECT_EQ(solver.calls.load(), 3);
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

TEST(c_interface, SolverStatusOtherThanSolutionStopsTheSweep) {
  const std::vector<int> orders = {100, 101, 102};
  std::vector<gts_sweep_row> rows(orders.size());
  c_solver solver;
  solver.failing_order = 101;
  solver.failing_status = GTS_ARGUMENT;
  gts_error error;
  std::size_t done = 9;
  const gts_sweep_options options = sweep_options(1, 1);
  EXPECT_EQ(gts_sweep(orders.data(), orders.size(), &options, c_solve, &solver, rows.data(), &done,
                      &error),
            GTS_ARGUMENT);
  EXPECT_STREQ(error.message, "no answer for 101");
  EXPECT_EQ(done, 1U);
  EXPECT_EQ(rows[0].order, 100);
  EXPECT_EQ(solver.calls.load(), 2);
}

// The caller's flag, raised during the solve of 101 as a signal handler's thread would raise it,
// or before the sweep on two jobs: the orders under way end and no other is begun.
TEST(c_interface, StopFlagEndsTheSweepAfterTheOrdersUnderWay) {
  const std::vector<int> orders = {100, 101, 102, 103};
  struct stopping_case {
    int jobs;
    int stopping_order;  // 0: the flag is up before the sweep
    int calls;
  };
  for (const stopping_case c : {stopping_case{1, 101, 2}, stopping_case{2, 0, 0}}) {
    SCOPED_TRACE(c.jobs);
    std::vector<gts_sweep_row> rows(orders.size());
    c_solver solver;
    solver.stopping_order = c.stopping_order;
    solver.stop = c.stopping_order == 0 ? 1 : 0;
    gts_error error;
    std::size_t done = 9;
    const gts_sweep_options options = sweep_options(c.jobs, 1, &solver.stop);
    EXPECT_EQ(gts_sweep(orders.data(), orders.size(), &options, c_solve, &solver, rows.data(),
                        &done, &error),
              GTS_ARGUMENT);
    EXPECT_STREQ(error.message, "the sweep was stopped");
    EXPECT_EQ(solver.calls.load(), c.calls);
    EXPECT_EQ(done, static_cast<std::size_t>(c.calls));
  }
}

struct refused_c_call {
  const char* label;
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
  static const c_system c(100);
  const gts_system system = c.view();
  const gts_answer answer{&system, nullptr, nullptr, x_hat, length, 0};
  std::size_t needed = 0;
  return call(&answer, nullptr, 0, with_length ? &needed : nullptr, &error);
}

gts_status swept(const int* orders, std::size_t count, int jobs, gts_solve_function solve,
                 gts_sweep_row* rows, std::size_t* done, gts_error& error) {
  c_solver solver;
  const gts_sweep_options options = sweep_options(jobs, 0);
  return gts_sweep(orders, count, &options, solve, &solver, rows, done, &error);
}

const std::vector<double> ones_100(100, 1.0);
const int order_100 = 100;
const int order_99 = 99;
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
                         static const c_system c(100);
                         const gts_system system = c.view();
                         const gts_answer answer{&system, nullptr, nullptr, nullptr, 0, 0};
                         return answer_json_into(&answer, 16, e);
                       },
                       GTS_ARGUMENT, "the buffer holds 16 bytes"},
        refused_c_call{"AnswerJsonIntoNoBuffer",
                       [](gts_error& e) {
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
                         std::size_t length = 0;
                         return gts_sweep_json(nullptr, 2, nullptr, 0, &length, &e);
                       },
                       GTS_ARGUMENT, "the row buffer is NULL"},
        refused_c_call{"SweepSvgIntoAShortBuffer",
                       [](gts_error& e) {
                         char text[8];
                         std::size_t length = 0;
                         return gts_sweep_svg(nullptr, 0, text, sizeof text, &length, &e);
                       },
                       GTS_ARGUMENT, "the buffer holds 8 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
