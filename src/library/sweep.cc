// The public interface's sweep: each order's system made once, measured once for kappa_1, given
// to the caller's solver and its answer scored; the orders shared among the jobs.
#include "gen_test_system/sweep.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>

#include "float_environment.h"
#include "library_support.h"
#include "system_check.h"
#include "system_on_demand.h"
#include "test_system.h"

namespace gen_test_system {

namespace {

// Which systems a sweep runs at which orders: the rule's x repeats with period floor(n/100),
// which must be at least 1.
std::string orders_swept() {
  const std::string last = std::to_string(MAX_ORDER);
  return std::to_string(MIN_ORDER) + " to " + last +
         " with the rule's solution (the default), 1 to " + last +
         " with the solution ones or random";
}

// A sweep scores answers, so it runs only orders with entries.
bool swept(int order, const system_options& options) {
  return order >= 1 && detail::served_by(order, &options);
}

error list_refused(std::string_view item, const std::string& why) {
  return failure(error::kind::argument,
                 "the orders \"" + escaped(std::string(item)) + "\" are refused: " + why);
}

// A whole number that is all of `text`, or false.
bool whole_number(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [stop, fault] = std::from_chars(text.data(), end, value);
  return !text.empty() && fault == std::errc() && stop == end;
}

// One item of a list: an order, a range, a range with a step, or the worst orders.
error add_item(std::string_view item, std::vector<int>& orders) {
  if (item == WORST_WORD) {
    orders.insert(orders.end(), WORST_ORDERS.begin(), WORST_ORDERS.end());
    return {};
  }
  // The first dash splits the item, so "-5" has an empty FIRST and is refused.
  const std::size_t dash = item.find('-');
  const std::size_t slash = item.find('/');
  int first = 0;
  int last = 0;
  int step = 1;
  // A lone order becomes the range from itself to itself. For "100-350/100" the dash is at 3 and
  // the slash at 7, so LAST is the 3 characters "350". With no slash the count is huge, and substr
  // cuts it at the item's end. "10/2", a step without a range, is refused.
  const bool read =
      dash == std::string_view::npos
          ? slash == std::string_view::npos && whole_number(item, first) && (last = first, true)
          : whole_number(item.substr(0, dash), first) &&
                whole_number(item.substr(dash + 1, slash - dash - 1), last) &&
                (slash == std::string_view::npos || whole_number(item.substr(slash + 1), step));
  if (!read)
    return list_refused(item, "each is an order, FIRST-LAST, FIRST-LAST/STEP or \"" +
                                  std::string(WORST_WORD) + "\"");
  // The options are not known here, so 1 is the lower bound even for orders that the rule's
  // solution does not serve; item_refused turns those away later.
  if (first < 1 || last > detail::MAX_ORDER || first > last)
    return list_refused(item, "orders run from 1 to " + std::to_string(MAX_ORDER) +
                                  ", the first not past the last: " + orders_swept());
  // "10-20/-2" reads as a step of -2. A step of 0 would keep the loop below at its first order for
  // good.
  if (step < 1) return list_refused(item, "the step is a whole number of at least 1");
  // LAST is included only where a step lands on it: 100-350/100 gives 100, 200, 300.
  for (int order = first; order <= last; order += step) orders.push_back(order);
  return {};
}

// One system of a sweep: an order, and what it is made of.
struct sweep_item {
  int order;
  system_options options;
};

// Each order at each condition, or each order once.
std::vector<sweep_item> items_of(const std::vector<int>& orders, const sweep_options& options) {
  // The items are grouped by order: orders 100 and 200 at two conditions give four items, both of
  // 100 first. With no conditions listed, the options' own condition stands. The rows come back in
  // this sequence.
  std::vector<sweep_item> items;
  for (const int order : orders) {
    if (options.conditions.empty()) items.push_back({order, options.system});
    for (const double condition : options.conditions) {
      items.push_back({order, options.system});
      items.back().options.condition = condition;
    }
  }
  return items;
}

error item_refused(const sweep_item& item) {
  if (!swept(item.order, item.options))
    return failure(error::kind::argument, "the order " + std::to_string(item.order) +
                                              " is refused: a sweep runs " + orders_swept());
  if (is_default(item.options)) return {};
  if (item.options.failure != failure_kind::none)
    return failure(error::kind::argument,
                   "a sweep scores answers, and a system that fails on purpose has none");
  // An empty string means that the options are accepted at this order.
  if (std::string why = detail::options_refusal(item.order, item.options); !why.empty())
    return failure(error::kind::argument, std::move(why));
  return {};
}

// The system of `item` in `ws`, and its figures, in the library's floating-point environment; the
// solver then runs in the caller's.
error made_and_measured(const sweep_item& item, int threads, detail::working_set& ws,
                        detail::system_check& figures) {
  const detail::float_environment environment;
  if (is_default(item.options))
    detail::build_test_system(ws, item.order, threads);
  else
    detail::build_system_of_options(ws, item.order, item.options, threads);
  ws.system.order = item.order;
  if (!detail::measure_system(ws.system, figures))
    return failure(error::kind::invalid_system, figures.fault, figures.fault_line);
  return {};
}

// The row of one system, made in `ws`.
error solve_order(const sweep_item& item, const timed_solve_function& solve, int threads,
                  detail::working_set& ws, sweep_row& row) {
  row.order = item.order;
  row.options = item.options;
  detail::system_check figures;
  if (error e = made_and_measured(item, threads, ws, figures)) return e;
  test_system system;
  copy_out(ws.system, system);
  // This is the measured kappa_1; the condition asked for stays in the options, so a row carries
  // both.
  system.condition = figures.condition;
  system.options = item.options;
  row.condition = figures.condition;
  std::vector<double> x;
  error solved;
  // Any standard exception of the solver becomes a FAILED row, its std::bad_alloc included, so
  // that one does not reach the handler in work() and end the sweep.
  try {
    solved = solve(system, x, row.seconds);
  } catch (const std::exception& e) {
    solved = failure(error::kind::solution, std::string("the solver failed: ") + e.what());
  }
  // An error of kind solution belongs to this order alone: it is recorded in the row and the sweep
  // goes on. An error of another kind is returned and stops every job.
  if (solved.what == error::kind::solution) {
    row.failure = solved.message;
    row.cause = solved.cause == failure_cause::none ? failure_cause::solver_error : solved.cause;
    return {};
  }
  if (solved) return solved;
  if (error e = score_solution(system, x, row.figures)) {
    if (e.what != error::kind::solution) return e;
    row.failure = e.message;
    row.cause = failure_cause::unreadable_answer;
    return {};
  }
  // Set before the next line, since cause_of answers solver_error for a row that is not solved.
  row.solved = true;
  row.cause = cause_of(row);
  return {};
}

// The orders, taken in turn by each job from one counter; the first error stops the others.
class sweep_run {
 public:
  sweep_run(const std::vector<sweep_item>& items, const timed_solve_function& solve,
            const sweep_options& options)
      : orders_(items), solve_(solve), options_(options), done_(items.size()) {}

  void work() {
    try {
      // One working set for each job, used again for each order it takes; jobs must not share one,
      // as every order is built in place there.
      const auto ws = std::make_unique<detail::working_set>();
      // The stop is tested before the counter moves, and next_++ is atomic, so no two jobs get the
      // same item. The counter may end past the size, once for each job that finds nothing left.
      for (std::size_t i; !stopped() && (i = next_++) < orders_.size();) {
        sweep_row row;
        if (error e = solve_order(orders_[i], solve_, threads(), *ws, row)) return fail(e);
        finish(i, std::move(row));
      }
    } catch (const std::bad_alloc&) {
      fail(no_memory("sweep the orders"));
    }
  }

  // Called once the jobs are done, as it takes no lock. Order 0 marks a slot never finished, since
  // swept orders start at 1. Finished rows are handed over even when an error or a stop is
  // returned; a stop that comes after the last row is no failure.
  error result(std::vector<sweep_row>& rows) {
    rows.clear();
    for (auto& row : done_)
      if (row.order != 0) rows.push_back(std::move(row));
    if (error_) return error_;
    if (rows.size() != orders_.size())
      return failure(error::kind::argument, "the sweep was stopped");
    return {};
  }

 private:
  // Looked at between orders only: a solve already running goes on to its end.
  bool stopped() const { return failed_ || (options_.stop != nullptr && options_.stop->load()); }

  // Each job's share of the CPUs where the caller left the count to the library.
  int threads() const {
    // With 16 CPUs and 4 jobs each gets 4 threads; with 4 CPUs and 8 jobs each gets 1.
    // hardware_concurrency may return 0, hence the inner bound.
    if (options_.threads > 0) return options_.threads;
    const int cpus = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    return std::max(1, cpus / std::max(1, options_.jobs));
  }

  void finish(std::size_t i, sweep_row&& row) {
    // The lock also covers on_row, so its calls come one at a time, in the order of finishing
    // rather than of the items. A slow callback holds up the other jobs' finishes.
    const std::lock_guard<std::mutex> hold(lock_);
    done_[i] = std::move(row);
    if (options_.on_row) options_.on_row(done_[i]);
  }

  void fail(const error& e) {
    const std::lock_guard<std::mutex> hold(lock_);
    // Only the first error is kept; later ones from jobs still running are dropped.
    if (!error_) error_ = e;
    failed_ = true;
  }

  // The three references are not owned: what they name must outlive the run.
  const std::vector<sweep_item>& orders_;
  const timed_solve_function& solve_;
  const sweep_options& options_;
  std::vector<sweep_row> done_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex lock_;
  error error_;
};

}  // namespace

// An empty list or an empty item, as in "5,,7" or after a last comma, is refused. `orders` is
// replaced only when the whole list was read.
error parse_orders(const std::string& list, std::vector<int>& orders) try {
  std::vector<int> read;
  std::string_view rest = list;
  for (;;) {
    const std::size_t comma = rest.find(',');
    if (error e = add_item(rest.substr(0, comma), read)) return e;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // unique drops only neighbours that are equal, so the sort must come first; overlapping ranges
  // then run each order once.
  std::sort(read.begin(), read.end());
  read.erase(std::unique(read.begin(), read.end()), read.end());
  orders = std::move(read);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("read the orders");
}

std::vector<int> every_order() {
  std::vector<int> orders;
  for (int order = MIN_ORDER; order <= MAX_ORDER; ++order) orders.push_back(order);
  return orders;
}

error sweep_timed(const std::vector<int>& orders, const timed_solve_function& solve,
                  std::vector<sweep_row>& rows, const sweep_options& options) try {
  const std::vector<sweep_item> items = items_of(orders, options);
  // Every item is checked before the first system is made, so a bad one at the end costs no
  // solving.
  for (const sweep_item& item : items)
    if (error e = item_refused(item)) return e;
  sweep_run run(items, solve, options);
  // No more jobs than items: 8 jobs for 3 items start 3 threads. An empty list gives 0 and runs
  // inline, finding nothing to do.
  const std::size_t jobs = std::min<std::size_t>(std::max(1, options.jobs), items.size());
  if (jobs <= 1) {
    run.work();
  } else {
    std::vector<std::thread> threads;
    for (std::size_t j = 0; j < jobs; ++j) threads.emplace_back([&run] { run.work(); });
    for (auto& thread : threads) thread.join();
  }
  return run.result(rows);
} catch (const std::bad_alloc&) {
  return no_memory("sweep the orders");
} catch (const std::system_error& e) {
  return failure(error::kind::memory, std::string("cannot start the jobs: ") + e.what());
}

error sweep(const std::vector<int>& orders, const solve_function& solve,
            std::vector<sweep_row>& rows, const sweep_options& options) {
  // The time covers the solver's call alone, not the making or the scoring. If the solver throws,
  // `seconds` is left as it was.
  const timed_solve_function timed = [&solve](const test_system& system, std::vector<double>& x,
                                              double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    error e = solve(system, x);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return e;
  };
  return sweep_timed(orders, timed, rows, options);
}

sweep_summary summarize(const std::vector<sweep_row>& rows) {
  sweep_summary summary;
  for (const sweep_row& row : rows) {
    if (!row.passed()) ++summary.failed;
    const double ratio = row.figures.forward_error_ratio;
    // NaN ranks above every number, and the first one stays: ratios 0.5, NaN, 3 give NaN as the
    // worst. Of equal ratios the earlier row is kept.
    const bool larger =
        std::isnan(ratio) ? !std::isnan(summary.worst_ratio) : ratio > summary.worst_ratio;
    // Rows without a scored answer cannot be the worst; the first solved row is taken whatever its
    // ratio, worst_order 0 meaning none so far.
    if (row.solved && (summary.worst_order == 0 || larger)) {
      summary.worst_ratio = ratio;
      summary.worst_order = row.order;
      summary.worst_condition = row.options.condition;
    }
  }
  return summary;
}

}  // namespace gen_test_system
