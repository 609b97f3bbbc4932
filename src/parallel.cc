// The helper threads are started once, on first need, and kept for the rest of the run, parked
// between jobs: starting and ending threads for every stage costs more than a stage's tail, as an
// ending thread hands its stack back to the kernel, which flushes the TLB of every CPU.
//
// On a few CPUs each helper keeps to a CPU of its own, away from the one the thread that started
// them was on. Left to itself, the kernel may wake a helper on the CPU of the thread that woke it
// and leave both there while another CPU idles, so that two CPUs do the work of one. On many, other
// jobs hold some of them, and a helper kept to one of those waits for it while the kernel would
// have found it an idle one: there the helpers run where the kernel puts them
// (docs/performance.md). The caller's own thread is never kept anywhere: its CPU mask is its
// program's.
#include "parallel.h"

#include <sched.h>
#ifdef __linux__
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <system_error>
#include <thread>
#include <vector>

#include "float_environment.h"

namespace gen_test_system::detail {

namespace {

// The CPUs of an affinity mask, in order; empty if the mask cannot be had.
std::vector<int> cpus_of(const cpu_set_t& mask) {
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &mask)) cpus.push_back(cpu);
  return cpus;
}

// Starts a thread that runs `body` with `arg`, kept to `cpu` unless it is -1; false where no thread
// can be started. Kept from before it first runs: a new thread starts on its starter's CPU, busy
// with the job, and waited there for a time slice (1.2 ms measured on two CPUs) before it could
// keep itself to its own. Where it may not run on `cpu`, it runs wherever it may.
bool start_thread(void* (*body)(void*), void* arg, int cpu) {
#ifdef __linux__
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    pthread_attr_setaffinity_np(&attributes, sizeof one, &one);
  }
  pthread_t thread;
  const int failed = pthread_create(&thread, &attributes, body, arg);
  pthread_attr_destroy(&attributes);
  // A CPU it may not run on refuses the start.
  if (failed == EINVAL && cpu >= 0) return start_thread(body, arg, -1);
  return failed == 0;
#else
  try {
    std::thread(body, arg).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
#endif
}

// Which CPU each helper keeps to: helper k the k-th after the one the thread that starts the
// helpers is on, round again where there are more helpers.
struct cpu_plan {
  std::vector<int> helpers;  // by helper, empty where none keeps to one

  void make() {
    cpu_set_t mask;
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) return;
    const std::vector<int> cpus = cpus_of(mask);
    if (cpus.size() < 2 || cpus.size() > static_cast<std::size_t>(MOST_CPUS_KEPT_TO)) return;
    const auto here = std::find(cpus.begin(), cpus.end(), sched_getcpu());
    const auto mine = here != cpus.end() ? static_cast<std::size_t>(here - cpus.begin()) : 0;
    for (std::size_t k = 1; k < cpus.size(); ++k) helpers.push_back(cpus[(mine + k) % cpus.size()]);
  }
  int helper_cpu(int k) const {
    return helpers.empty() ? -1 : helpers[static_cast<std::size_t>(k) % helpers.size()];
  }
};

struct helper_team {
  wait_word job_number{0};
  std::atomic<int> seats{0};  // helpers still wanted for the current job
  wait_word unfinished{0};    // helpers that took a seat and have not returned
  const std::function<void()>* job = nullptr;
  // Taken by the run that has the helpers; a run that finds it taken (another thread's, or one
  // inside a job) does its work on its own thread.
  std::atomic<bool> in_use{false};
  int started = 0;
  int start_limit = INT_MAX;
  cpu_plan plan;

  void serve() {
    for (int seen = 0;;) {
      job_number.wait_while_equal(seen);
      // Read before the seats are tried, so that a job posted after the last try is not slept
      // through. One seat, one run of the job: a helper that wakes late finds the seats taken.
      seen = job_number.load();
      while (seats.fetch_sub(1) > 0) {
        const float_environment environment;  // as the caller's thread runs its part of the job
        (*job)();
        unfinished.fetch_add(-1);
      }
    }
  }

  int start_up_to(int wanted) {
    if (started == 0 && wanted > 0) plan.make();
    // Out of threads: the ones running and the caller share the work.
    for (; started < wanted && started < start_limit; ++started) {
      if (!start_thread(run_helper, this, plan.helper_cpu(started))) break;
    }
    return started;
  }

  static void* run_helper(void* self) {
#ifdef __linux__
    pthread_setname_np(pthread_self(), HELPER_THREAD_NAME);
#endif
    static_cast<helper_team*>(self)->serve();
    return nullptr;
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

int threads_or_all(int threads) {
  const int cpus = available_cpus();
  return threads > 0 ? std::min(threads, cpus) : cpus;
}

void limit_helper_threads(int helpers) {
  team().start_limit = helpers;
}

void run_on_threads(int threads, const std::function<void()>& work) {
  helper_team& t = team();
  const int wanted = threads > 1 ? threads_or_all(threads) - 1 : 0;
  if (wanted == 0 || t.in_use.exchange(true)) {
    work();
    return;
  }
  // Posted before any helper is started, so that each starts on the work as it arrives.
  t.job = &work;
  t.unfinished.store(wanted);
  t.seats = wanted;
  t.job_number.fetch_add(1);
  t.start_up_to(wanted);
  work();
  // The work is done: a seat no helper has taken yet, for want of a thread or of time, stays empty.
  while (t.seats.fetch_sub(1) > 0) t.unfinished.fetch_add(-1);
  for (int left = t.unfinished.load(); left != 0; left = t.unfinished.load())
    t.unfinished.wait_while_equal(left);
  t.in_use = false;
}

void wait_word::store(int value) {
  value_.store(value);
  wake_sleepers();
}

int wait_word::fetch_add(int delta) {
  const int before = value_.fetch_add(delta);
  wake_sleepers();
  return before;
}

// A sleeper counts itself before it looks at the value, and a change is stored before the count is
// read (both sequentially consistent), so either the sleeper sees the change or the change sees
// the sleeper; the kernel compares the value once more as it puts the sleeper to sleep.
void wait_word::wait_while_equal(int seen) const {
  sleepers_.fetch_add(1);
  while (value_.load() == seen) {
#ifdef __linux__
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
    syscall(SYS_futex, reinterpret_cast<const int*>(&value_), FUTEX_WAIT_PRIVATE, seen, nullptr,
            nullptr, 0);
#else
    value_.wait(seen);
#endif
  }
  sleepers_.fetch_sub(1);
}

void wait_word::wake_sleepers() {
  if (sleepers_.load() == 0) return;
#ifdef __linux__
  syscall(SYS_futex, reinterpret_cast<const int*>(&value_), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
#else
  value_.notify_all();
#endif
}

}  // namespace gen_test_system::detail
