// The helper threads are started once, on first need, and kept for the rest of the run, parked
// between jobs: starting and ending threads for every stage costs more than a stage's tail, as an
// ending thread hands its stack back to the kernel, which flushes the TLB of every CPU.
#include "parallel.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>

namespace {

struct helper_team {
  std::atomic<int> job_number{0};
  std::atomic<int> seats{0};       // helpers still wanted for the current job
  std::atomic<int> unfinished{0};  // helpers that took a seat and have not returned
  const std::function<void()>* job = nullptr;
  int started = 0;
  int start_limit = INT_MAX;

  void serve() {
    for (int seen = 0;;) {
      job_number.wait(seen);
      // Read before the seats are tried, so that a job posted after the last try is not slept
      // through. One seat, one run of the job: a helper that wakes late finds the seats taken.
      seen = job_number.load();
      while (seats.fetch_sub(1) > 0) {
        (*job)();
        if (unfinished.fetch_sub(1) == 1) unfinished.notify_one();
      }
    }
  }

  int start_up_to(int wanted) {
    try {
      for (; started < wanted; ++started) {
        if (started >= start_limit) throw std::system_error(EAGAIN, std::generic_category());
        std::thread([this] { serve(); }).detach();
      }
    } catch (const std::system_error&) {
      // Out of threads: the ones running and the caller share the work.
    }
    return started;
  }
};

// Never destroyed: parked helpers may outlive main and must find it intact.
helper_team& team() {
  static helper_team* const instance = new helper_team;
  return *instance;
}

}  // namespace

int available_cpus() {
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) return 1;
  const int count = CPU_COUNT(&mask);
  return count > 0 ? count : 1;
}

void limit_helper_threads(int helpers) {
  team().start_limit = helpers;
}

void run_on_threads(int threads, const std::function<void()>& work) {
  helper_team& t = team();
  const int helpers = threads > 1 ? std::min(threads - 1, t.start_up_to(threads - 1)) : 0;
  if (helpers > 0) {
    t.job = &work;
    t.unfinished = helpers;
    t.seats = helpers;
    ++t.job_number;
    t.job_number.notify_all();
  }
  work();
  for (int left = t.unfinished.load(); left != 0; left = t.unfinished.load())
    t.unfinished.wait(left);
}
