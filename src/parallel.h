// Threads for work that is split into independent pieces.
#pragma once

#include <atomic>
#include <functional>

namespace gen_test_system::detail {

// The CPUs this process may run on, as its affinity mask (taskset) says; at least 1.
int available_cpus();
// `threads` where it is positive, else every CPU this process may run on; never more than those
// CPUs, since a thread beyond them only waits for one and each costs its stack and a start.
int threads_or_all(int threads);

// Kept to CPUs of their own where the process has at most this many: at order 700 kept helpers
// took 0.75-0.97x the time of free ones on two CPUs, about the same on four, and on fifteen 0.86x
// on a quiet machine but 1.5-1.8x on a loaded one.
inline constexpr int MOST_CPUS_KEPT_TO = 4;

// The name each helper thread goes by (as top -H and /proc show it).
inline constexpr char HELPER_THREAD_NAME[] = "gts_helper";

// Runs `work` on up to `threads` threads (at most threads_or_all(threads)), the calling thread
// among them, and returns when every one has returned. A thread that cannot be started is done
// without, so `work` must hand out its pieces through a shared counter, never by thread number:
// then any number of threads, down to the caller alone, does all of it. Calls may overlap: one at a
// time has the helpers, and any other, from another thread or from inside a job, runs on its caller
// alone. On MOST_CPUS_KEPT_TO CPUs or fewer each helper keeps to one of its own; the caller's CPU
// mask is never touched.
void run_on_threads(int threads, const std::function<void()>& work);

// For tests: from now on at most `helpers` helper threads exist in this process; starting one more
// fails as it does when the system has no threads left.
void limit_helper_threads(int helpers);

// An int that threads wait on until it changes. A wait goes to sleep in the kernel at once: the
// spinning and yielding that std::atomic::wait does first would take the CPU from the very thread
// being waited for when there are only one or two. Every change wakes the sleepers, if any.
class wait_word {
 public:
  explicit wait_word(int value = 0) : value_(value) {}
  int load() const { return value_.load(); }
  void store(int value);
  // Returns the value before.
  int fetch_add(int delta);
  // Returns once the value is no longer `seen`.
  void wait_while_equal(int seen) const;
  // Returns once the value is at least `wanted`.
  void wait_at_least(int wanted) const {
    for (int seen = load(); seen < wanted; seen = load()) wait_while_equal(seen);
  }

 private:
  void wake_sleepers();
  std::atomic<int> value_;
  mutable std::atomic<int> sleepers_{0};
};

}  // namespace gen_test_system::detail
