// The helper threads: any number of them, down to none, does all of the work, and the file keeps
// its bytes.
#include "parallel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support.h"

using namespace gen_test_system::detail;

namespace fs = std::filesystem;

namespace {

TEST(run_on_threads, EveryPieceIsDoneOnceWhateverTheThreadCount) {
  for (int threads : {1, 2, 3, 8, 64}) {
    constexpr int PIECES = 1000;
    std::atomic<int> next{0};
    std::vector<std::atomic<int>> done(PIECES);
    run_on_threads(threads, [&] {
      for (int p = next++; p < PIECES; p = next++) ++done[p];
    });
    for (int p = 0; p < PIECES; ++p) ASSERT_EQ(done[p], 1) << threads << " threads, piece " << p;
  }
}

TEST(available_cpus, FollowsTheAffinityMask) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A machine may have only one or two CPUs to give.
  for (int count = 1; count <= std::min(3, available_cpus()); ++count) {
    EXPECT_EXIT(std::exit(run_on_first_cpus(count) && available_cpus() == count ? 0 : 1),
                ::testing::ExitedWithCode(0), "")
        << count << " CPUs";
  }
}

bool same_mask(const cpu_set_t& a, const cpu_set_t& b) {
  return CPU_EQUAL(&a, &b);
}

// Every helper of a job records the one CPU it is kept to (-1 if it may run on more), then waits
// for the others, so that each has a seat of its own. The caller must keep its own mask all along:
// a library may not pin its caller.
struct seated_job {
  std::vector<int> helper_cpus;
  bool caller_free = false;
};

seated_job run_seated(int threads) {
  cpu_set_t before, after;
  if (sched_getaffinity(0, sizeof before, &before) != 0) return {};
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex lock;
  std::condition_variable arrived;
  seated_job job;
  bool caller_free = false;
  int seated = 0;
  run_on_threads(threads, [&] {
    cpu_set_t mine;
    const bool read = sched_getaffinity(0, sizeof mine, &mine) == 0;
    std::unique_lock held(lock);
    if (std::this_thread::get_id() == caller)
      caller_free = read && same_mask(mine, before);
    else
      job.helper_cpus.push_back(read && CPU_COUNT(&mine) == 1 ? sched_getcpu() : -1);
    ++seated;
    arrived.notify_all();
    arrived.wait(held, [&] { return seated == threads; });
  });
  job.caller_free =
      caller_free && sched_getaffinity(0, sizeof after, &after) == 0 && same_mask(before, after);
  return job;
}

// On the first `cpus` CPUs, as many threads: each helper on a CPU of its own.
bool helpers_keep_apart_and_caller_is_free(int cpus) {
  if (!run_on_first_cpus(cpus)) return false;
  seated_job job = run_seated(cpus);
  std::sort(job.helper_cpus.begin(), job.helper_cpus.end());
  return job.caller_free && !job.helper_cpus.empty() && job.helper_cpus.front() >= 0 &&
         std::adjacent_find(job.helper_cpus.begin(), job.helper_cpus.end()) ==
             job.helper_cpus.end();
}

// On more CPUs than helpers are kept on, none is kept to one.
bool helpers_run_free_on_many_cpus() {
  const seated_job job = run_seated(MOST_CPUS_KEPT_TO);
  return job.caller_free && !job.helper_cpus.empty() &&
         std::ranges::all_of(job.helper_cpus, [](int cpu) { return cpu == -1; });
}

TEST(run_on_threads, KeepsHelpersToCpusOfTheirOwnOnAFewAndNeverTheCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (available_cpus() < 2) GTEST_SKIP() << "one CPU";
  // In a fresh process, whose helpers are started for the mask it has.
  for (int cpus = 2; cpus <= std::min(MOST_CPUS_KEPT_TO, available_cpus()); ++cpus) {
    EXPECT_EXIT(std::exit(helpers_keep_apart_and_caller_is_free(cpus) ? 0 : 1),
                ::testing::ExitedWithCode(0), "")
        << cpus << " CPUs";
  }
  if (available_cpus() > MOST_CPUS_KEPT_TO) {
    EXPECT_EXIT(std::exit(helpers_run_free_on_many_cpus() ? 0 : 1), ::testing::ExitedWithCode(0),
                "");
  }
}

TEST(wait_word, EveryWaiterWakesOnceItsValueIsReached) {
  wait_word progress{0};
  constexpr int STEPS = 50;
  std::vector<std::thread> waiters;
  std::atomic<int> woken{0};
  for (int wanted = 1; wanted <= STEPS; wanted += 7)
    waiters.emplace_back([&, wanted] {
      progress.wait_at_least(wanted);
      EXPECT_GE(progress.load(), wanted);
      ++woken;
    });
  for (int step = 1; step <= STEPS; ++step) {
    if (step % 2 == 0) {
      progress.store(step);
    } else {
      progress.fetch_add(1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, static_cast<int>(waiters.size()));
}

// In a fresh process, so that only this case's threads are counted. Should the bound fail, the
// limit keeps the damage to a few threads more than the CPUs rather than thousands.
bool huge_counts_keep_to_the_cpus() {
  const int cpus = available_cpus();
  limit_helper_threads(cpus + 2);
  if (threads_or_all(10'000) != cpus || threads_or_all(INT_MAX) != cpus) return false;
  // Each thread waits for as many as there are CPUs, so that every helper has started, and named
  // itself, before they are counted.
  std::mutex lock;
  std::condition_variable arrived;
  int ran = 0;
  run_on_threads(10'000, [&] {
    std::unique_lock held(lock);
    ++ran;
    arrived.notify_all();
    arrived.wait(held, [&] { return ran >= cpus; });
  });
  return ran == cpus && live_helpers() == cpus - 1;
}

TEST(run_on_threads, NeverRunsMoreThreadsThanTheProcessHasCpus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(huge_counts_keep_to_the_cpus() ? 0 : 1), ::testing::ExitedWithCode(0), "");
  // And with fewer CPUs than the machine has, where there are some to leave out.
  if (available_cpus() > 2) {
    EXPECT_EXIT(std::exit(run_on_first_cpus(2) && huge_counts_keep_to_the_cpus() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
  }
}

// In a fresh process, so that no helper started by an earlier test is around.
void write_with_helpers_limited_to(int helpers, const fs::path& path) {
  limit_helper_threads(helpers);
  std::exit(both_ways_golden(300, path) ? 0 : 1);
}

TEST(threads_that_cannot_start, LeaveTheWorkToThoseThatDid) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_FALSE(golden(300).sha256.empty());
  temp_dir dir;
  for (int helpers : {0, 1, 2, 5}) {
    const fs::path path = dir.path() / ("system" + std::to_string(helpers) + ".txt");
    EXPECT_EXIT(write_with_helpers_limited_to(helpers, path), ::testing::ExitedWithCode(0), "")
        << helpers << " helper threads";
  }
}

}  // namespace
