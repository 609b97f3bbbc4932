// The helper threads: any number of them, down to none, does all of the work, and the file keeps
// its bytes.
#include "parallel.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "output_file.h"
#include "test_support.h"
#include "test_system.h"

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

// The first `count` CPUs of those this process may run on, as taskset would give them.
bool run_on_first_cpus(int count) {
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < count) return false;
  cpu_set_t first;
  CPU_ZERO(&first);
  for (int cpu = 0, taken = 0; taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) CPU_SET(cpu, &first), ++taken;
  }
  return sched_setaffinity(0, sizeof first, &first) == 0;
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
// for the others, so that each has a seat of its own; the helpers' CPUs must all differ, and the
// caller must keep its own mask all along: a library may not pin its caller.
bool helpers_keep_apart_and_caller_is_free(int threads) {
  cpu_set_t before, after;
  if (sched_getaffinity(0, sizeof before, &before) != 0) return false;
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<int> cpus;
  bool caller_free = false;
  int seated = 0;
  run_on_threads(threads, [&] {
    cpu_set_t mine;
    const bool read = sched_getaffinity(0, sizeof mine, &mine) == 0;
    std::unique_lock held(lock);
    if (std::this_thread::get_id() == caller)
      caller_free = read && same_mask(mine, before);
    else
      cpus.push_back(read && CPU_COUNT(&mine) == 1 ? sched_getcpu() : -1);
    ++seated;
    arrived.notify_all();
    arrived.wait(held, [&] { return seated == threads; });
  });
  std::sort(cpus.begin(), cpus.end());
  const bool apart = !cpus.empty() && cpus.front() >= 0 &&
                     std::adjacent_find(cpus.begin(), cpus.end()) == cpus.end();
  return apart && caller_free && sched_getaffinity(0, sizeof after, &after) == 0 &&
         same_mask(before, after);
}

TEST(run_on_threads, KeepsEachHelperToACpuOfItsOwnAndNeverTheCaller) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (available_cpus() < 2) GTEST_SKIP() << "one CPU";
  // In a fresh process, whose helpers are started for the mask it has.
  for (int threads = 2; threads <= std::min(4, available_cpus()); ++threads) {
    EXPECT_EXIT(std::exit(helpers_keep_apart_and_caller_is_free(threads) ? 0 : 1),
                ::testing::ExitedWithCode(0), "")
        << threads << " threads";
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

std::string golden_digest(int order) {
  return golden(order).sha256;
}

// Both ways of writing a file, built first and built while written, have the golden bytes.
bool both_ways_golden(int order, const fs::path& path) {
  auto ws = std::make_unique<working_set>();
  build_test_system(*ws, order);
  if (!write_system_file(path.c_str(), order, ws->system.m, ws->system.b).empty()) return false;
  if (sha256_of_file(path) != golden_digest(order)) return false;
  output_file out;
  auto streamed = std::make_unique<working_set>();
  if (!out.open_file(path.c_str()).empty()) return false;
  if (!build_and_write_system_file(out, *streamed, order).empty() || !out.commit().empty())
    return false;
  return sha256_of_file(path) == golden_digest(order);
}

// In a fresh process, so that no helper started by an earlier test is around.
void write_with_helpers_limited_to(int helpers, const fs::path& path) {
  limit_helper_threads(helpers);
  std::exit(both_ways_golden(300, path) ? 0 : 1);
}

TEST(threads_that_cannot_start, LeaveTheWorkToThoseThatDid) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_FALSE(golden_digest(300).empty());
  temp_dir dir;
  for (int helpers : {0, 1, 2, 5}) {
    const fs::path path = dir.path() / ("system" + std::to_string(helpers) + ".txt");
    EXPECT_EXIT(write_with_helpers_limited_to(helpers, path), ::testing::ExitedWithCode(0), "")
        << helpers << " helper threads";
  }
}

// Makes every pwrite of this process and of the threads it starts fail, as on a filesystem that
// takes writes only in order; false where no such filter may be set (as under an emulator).
bool refuse_writes_at_places() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool writes_at_places_can_be_refused() {
  const pid_t child = fork();
  if (child == 0) _exit(refuse_writes_at_places() ? 0 : 1);
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST(a_file_that_takes_writes_only_in_order, GetsTheGoldenBytesAllTheSame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (!writes_at_places_can_be_refused()) GTEST_SKIP() << "no system call filters here";
  ASSERT_FALSE(golden_digest(300).empty());
  temp_dir dir;
  const fs::path path = dir.path() / "system.txt";
  EXPECT_EXIT(std::exit(refuse_writes_at_places() && both_ways_golden(300, path) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

// The CPUs decide how many pieces A is drawn in and how many threads build and write.
TEST(every_cpu_count, WritesTheGoldenBytes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  temp_dir dir;
  for (int cpus = 1; cpus <= std::min(4, available_cpus()); ++cpus) {
    for (int order : {100, 300}) {
      const fs::path path = dir.path() / ("system" + std::to_string(cpus) + ".txt");
      EXPECT_EXIT(std::exit(run_on_first_cpus(cpus) && both_ways_golden(order, path) ? 0 : 1),
                  ::testing::ExitedWithCode(0), "")
          << cpus << " CPUs, order " << order;
    }
  }
}

}  // namespace
