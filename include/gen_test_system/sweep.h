// A sweep: a caller's solver run over a set of orders, each answer scored as check_test_system
// scores it. kappa_1 changes by nine decades across the orders, so one order proves little about a
// solver; the sweep is what sweep_test_system runs, and what a program or a binding can run with a
// solver of its own.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "gen_test_system/gen_test_system.h"

namespace gen_test_system {

// The ten orders of largest kappa_1, largest first, as bench/condition_main.cc ranks them.
inline constexpr std::array<int, 10> WORST_ORDERS = {304, 649, 684, 652, 465,
                                                     644, 601, 257, 558, 305};

// The word that stands for WORST_ORDERS in a list of orders.
inline constexpr const char* WORST_WORD = "worst";

// Reads a list of orders: items separated by commas, each an order ("304"), a range ("100-700"),
// a range with a step ("100-700/50": 100, 150, ..., 700) or "worst". The orders come back
// ascending, each once.
GEN_TEST_SYSTEM_API error parse_orders(const std::string& list, std::vector<int>& orders);

// Every served order, ascending: what a sweep runs when it is given no list.
GEN_TEST_SYSTEM_API std::vector<int> every_order();

// One order of a sweep.
struct sweep_row {
  int order = 0;
  double condition = 0.0;  // kappa_1(M), as the checker estimates it
  bool solved = false;     // the solver gave an answer of the order's size, and it was scored
  score figures;           // the answer's figures, when solved
  std::string failure;     // why there is no answer, when not solved
  // Why the order has no answer, or one that is not finite; none for a finite answer scored.
  failure_cause cause = failure_cause::none;
  double seconds = 0.0;    // the solver's wall time
  system_options options;  // what the system was made of: its condition is the one asked for
  bool passed() const { return solved && figures.passed(); }
};

// Solves M x = b for `system` into `x` (system.order values). An error of kind `solution` makes
// its order a FAILED row with the error's message, and the sweep goes on; an error of any other
// kind stops the sweep, which returns it.
using solve_function = std::function<error(const test_system& system, std::vector<double>& x)>;
// The same for a call that does more than solve (writing files, starting a process): it reports
// the solver's own wall time in `seconds`, where a solve_function is timed whole.
using timed_solve_function =
    std::function<error(const test_system& system, std::vector<double>& x, double& seconds)>;

struct sweep_options {
  // How many orders are solved at once. With more than one, the solver is called from that many
  // threads at once.
  int jobs = 1;
  // The threads that make each system (0: every CPU this process may run on, shared by the jobs).
  int threads = 0;
  // Called with each row as its order is done, in the order they finish, never from two threads
  // at once.
  std::function<void(const sweep_row&)> on_row;
  // Looked at before each order: once it is true no order is begun, and the sweep returns an
  // error of kind `argument` when the orders under way are done.
  const std::atomic<bool>* stop = nullptr;
  // What each system is made of; the default: the system of the order alone.
  system_options system;
  // Where not empty, each order is solved at each of these conditions in turn (system.condition
  // is then unused), so that one solver's error is seen against kappa.
  std::vector<double> conditions;
};

// Runs `solve` for each of `orders`; `rows` receives a row per order done, in the orders' order.
// The system given to the solver holds M, b, the known x and kappa_1.
GEN_TEST_SYSTEM_API error sweep(const std::vector<int>& orders, const solve_function& solve,
                                std::vector<sweep_row>& rows, const sweep_options& options = {});
GEN_TEST_SYSTEM_API error sweep_timed(const std::vector<int>& orders,
                                      const timed_solve_function& solve,
                                      std::vector<sweep_row>& rows,
                                      const sweep_options& options = {});

// What a sweep's rows come to.
struct sweep_summary {
  int failed = 0;  // rows that did not pass
  // The largest forward error ratio of the rows solved, and its order (0 when none was solved);
  // a ratio that is not a number counts as the largest.
  double worst_ratio = 0.0;
  int worst_order = 0;
  double worst_condition = 0.0;  // the condition asked for at that row, where one was; else 0
  bool passed() const { return failed == 0; }
};
GEN_TEST_SYSTEM_API sweep_summary summarize(const std::vector<sweep_row>& rows);
// Where the worst ratio is, as the table and the picture say it: "0.0188 at order 500", and
// ", condition 100" for a row of a condition asked for.
GEN_TEST_SYSTEM_API std::string worst_place(const sweep_summary& summary);

// The rows and their summary as one JSON object, with the keys sweep_test_system(1) lists; an
// answer's figures in the keys of check_test_system --json.
GEN_TEST_SYSTEM_API error sweep_json(const std::vector<sweep_row>& rows, std::string& json);

// The rows as a picture, a self-contained SVG document drawn as the checker's: the forward error
// ratio and the scaled residual against the order with their thresholds and the FAILED orders
// marked, and the relative error beside kappa_1 eps.
GEN_TEST_SYSTEM_API error sweep_svg(const std::vector<sweep_row>& rows, std::string& svg);

}  // namespace gen_test_system
