// The helper threads: any number of them, down to none, does all of the work, and the file keeps
// its bytes.
#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>

#include "test_support.h"
#include "test_system.h"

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

TEST(available_cpus, IsAtLeastOne) {
  EXPECT_GE(available_cpus(), 1);
}

std::string golden_digest(int order) {
  std::ifstream golden(fs::path(TEST_DATA_DIR) / "golden_digests.txt");
  int o;
  std::string digest, bytes;
  while (golden >> o >> digest >> bytes)
    if (o == order) return digest;
  return {};
}

// In a fresh process, so that no helper started by an earlier test is around.
void write_with_helpers_limited_to(int helpers, const fs::path& path) {
  limit_helper_threads(helpers);
  auto ws = std::make_unique<working_set>();
  build_test_system(*ws, 300);
  const bool written = write_system_file(path.c_str(), 300, ws->m, ws->b).empty();
  std::exit(written && sha256_of_file(path) == golden_digest(300) ? 0 : 1);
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

}  // namespace
