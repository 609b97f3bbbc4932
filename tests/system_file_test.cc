// The writer of the system file: the layout, shown on small systems whose every byte can be read,
// and the same bytes as the plain build, built first or while it is written, whatever the values'
// lengths, the kind of file or a failing write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "output_file.h"
#include "plain_reference.h"
#include "records.h"
#include "system_builder.h"
#include "test_support.h"
#include "test_system.h"

using namespace gen_test_system::detail;

namespace fs = std::filesystem;

namespace {

class system_file : public ::testing::Test {
 protected:
  temp_dir dir;
  std::unique_ptr<working_set> ws = std::make_unique<working_set>();
  std::string path = (dir.path() / "system.txt").string();

  std::string written(int n) {
    EXPECT_EQ(write_system_file(path.c_str(), n, ws->system.m, ws->system.b), "");
    return read_file(path);
  }
};

TEST_F(system_file, RecordsOfASmallSystem) {
  ws->system.m[0][0] = 0.0;
  ws->system.m[0][1] = -1.5;
  ws->system.m[1][0] = 1e-300;
  ws->system.m[1][1] = 12345678.875;
  ws->system.b[0] = -0.0;
  ws->system.b[1] = DBL_MAX;
  EXPECT_EQ(written(2),
            "2"
            "\n  0   0  0.00000000000000000000e+00"
            "\n  0   1 -1.50000000000000000000e+00"
            "\n  1   0  1.00000000000000002506e-300"
            "\n  1   1  1.23456788750000000000e+07"
            "\n  0 -0.00000000000000000000e+00"
            "\n  1  1.79769313486231570815e+308");
}

TEST_F(system_file, IndexFieldsAreThreeWide) {
  const int n = 700;
  for (int i = 0; i < n; ++i) ws->system.b[i] = i;
  const std::string text = written(n);
  const std::string tail = "\n699  6.99000000000000000000e+02";
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_NE(text.find("\n 99  99 "), std::string::npos);
  EXPECT_EQ(text.size(), 3 + 700u * 700u * 36 + 700u * 32);
}

TEST_F(system_file, OrderOfZeroOrLessIsTheWholeFile) {
  EXPECT_EQ(written(0), "0");
  EXPECT_EQ(written(-42), "-42");
}

TEST_F(system_file, ReplacesAnExistingFile) {
  write_file(path, std::string(100'000, 'x'));
  EXPECT_EQ(written(0), "0");
}

TEST_F(system_file, FailuresNameTheFileAndTheReason) {
  const std::string missing = (dir.path() / "none" / "system.txt").string();
  EXPECT_EQ(write_system_file(missing.c_str(), 0, ws->system.m, ws->system.b),
            "cannot open '" + missing + "': No such file or directory; no file was created");
  EXPECT_EQ(write_system_file("/dev/full", 100, ws->system.m, ws->system.b),
            "cannot write '/dev/full': No space left on device");
}

class system_stream : public ::testing::Test {
 protected:
  temp_dir dir;
  std::unique_ptr<working_set> ws = std::make_unique<working_set>();
  std::string path = (dir.path() / "system.txt").string();

  int open_new() { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644); }

  // The text the C library forms for the order, m and b, record by record.
  std::string by_library(int n) const {
    char* text = nullptr;
    std::size_t length = 0;
    std::FILE* f = open_memstream(&text, &length);
    print_plain_records(f, n, ws->system.m[0], MAX_ORDER, ws->system.b);
    std::fclose(f);
    std::string kept(text, length);
    std::free(text);
    return kept;
  }
};

TEST_F(system_stream, BuiltWhileWrittenMatchesThePlainBuild) {
  // One or two threads format each value of M once for both of its places; more cut the records
  // into chunks as they come.
  for (const int n : {100, 123, 300, 457, 700}) {
    const std::string plain = (dir.path() / "plain.txt").string();
    ASSERT_TRUE(write_plain_system_file(plain.c_str(), n));
    for (const int threads : {1, 2, 8}) {
      const int fd = open_new();
      ASSERT_GE(fd, 0);
      EXPECT_EQ(build_and_write_system(fd, *ws, n, threads), 0) << n;
      ASSERT_EQ(::close(fd), 0);
      ASSERT_TRUE(read_file(path) == read_file(plain)) << n << " on " << threads << " threads";
    }
  }
}

TEST_F(system_stream, ValuesOfUnusualLengthKeepTheirBytes) {
  // A regular file gets every chunk at the place that records of the usual length would give it.
  // Records longer (three-digit exponents) or shorter (infinities, NaN) than that must still leave
  // exactly the library's bytes: mixed in everywhere, or only in the first rows, so that the
  // later chunks of usual records may already lie past where the file is to end; and a system of
  // only usual values as well. On two threads a symmetric M has each value formatted once for
  // both of its places, and one that is not must not be taken for one.
  const int n = 100;
  const double longer[] = {0.0, -0.0, DBL_MAX, -DBL_MIN, DBL_TRUE_MIN, 1e-300, 1e100};
  const double shorter[] = {INFINITY, -INFINITY, NAN};
  const struct {
    const char* name;
    std::span<const double> special;
    int every;      // one entry in so many is special
    int up_to_row;  // in the rows before this one
  } cases[] = {{"longer", longer, 5, n},
               {"shorter", shorter, 5, n},
               {"shorter first", shorter, 1, 40},
               {"usual", {}, 1, 0}};
  for (const auto& c : cases) {
    for (const bool symmetric : {true, false}) {
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
          // A symmetric M has the entry of the upper triangle at both places.
          const int row = symmetric ? std::min(i, j) : i, column = symmetric ? std::max(i, j) : j;
          const int k = row * n + column;
          ws->system.m[i][j] = row < c.up_to_row && k % c.every == 0
                                   ? c.special[k / c.every % c.special.size()]
                                   : (row - column) * 0.37 + 0.5;
        }
        ws->system.b[i] = std::ldexp(1.0, i - 150);
      }
      for (const int threads : {2, 8}) {
        const std::string what = std::string(c.name) + (symmetric ? ", symmetric" : "") + ", " +
                                 std::to_string(threads) + " threads";
        EXPECT_EQ(write_system_file(path.c_str(), n, ws->system.m, ws->system.b, threads), "");
        EXPECT_TRUE(read_file(path) == by_library(n)) << what;
        EXPECT_EQ(fs::file_size(path), by_library(n).size()) << what;
      }
    }
  }
}

TEST_F(system_stream, AFileWithTextBeforeKeepsItAndGetsTheSystemAfter) {
  // Opened to append, every write lands at the end whatever place it names; opened at an offset,
  // the records' places start there.
  const int n = 300;
  const std::string before = "kept\n";
  for (const int flags : {O_WRONLY | O_APPEND, O_WRONLY}) {
    write_file(path, before);
    const int fd = ::open(path.c_str(), flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(before.size()));
    EXPECT_EQ(build_and_write_system(fd, *ws, n), 0) << flags;
    ASSERT_EQ(::close(fd), 0);
    EXPECT_TRUE(read_file(path) == before + by_library(n)) << flags;
  }
}

TEST_F(system_stream, BuiltWhileWrittenToAPrivateOutput) {
  const int n = 457;
  output_file out;
  ASSERT_EQ(out.open_file(path.c_str()), "");
  ASSERT_TRUE(out.is_private());
  EXPECT_EQ(build_and_write_system_file(out, *ws, n), "");
  EXPECT_EQ(out.commit(), "");
  EXPECT_TRUE(read_file(path) == by_library(n));
  EXPECT_EQ(fs::file_size(path), by_library(n).size());
}

TEST_F(system_stream, OrderOfZeroOrLessIsTheWholeFile) {
  for (const int n : {0, -42}) {
    const int fd = open_new();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(build_and_write_system(fd, *ws, n), 0);
    ASSERT_EQ(::close(fd), 0);
    EXPECT_EQ(read_file(path), std::to_string(n));
  }
}

// A pipe takes its chunks in file order, each forming thread waiting for its chunk's turn: one
// thread alone, two and three that all form, and threads that only build beside three that form.
constexpr int THREADS_IN_TURN[] = {1, 2, 3, 8};

TEST_F(system_stream, APipeGetsTheSameBytes) {
  const int n = 300;
  for (const int threads : THREADS_IN_TURN) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::string received;
    std::thread reader([&] {
      char buffer[1 << 16];
      for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        received.append(buffer, got);
    });
    EXPECT_EQ(build_and_write_system(ends[1], *ws, n, threads), 0) << threads;
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    EXPECT_TRUE(received == by_library(n)) << threads << " threads";
  }
}

TEST_F(system_stream, AFailedWriteIsReportedAndTheSystemIsStillBuilt) {
  const int n = 300;
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(build_and_write_system(fd, *ws, n), ENOSPC);
  ::close(fd);
  auto built = std::make_unique<working_set>();
  build_test_system(*built, n);
  EXPECT_EQ(std::memcmp(ws->system.m, built->system.m, sizeof ws->system.m), 0);
  EXPECT_EQ(std::memcmp(ws->system.b, built->system.b, sizeof ws->system.b), 0);
}

TEST_F(system_stream, AReaderThatLeavesEndsTheWriteWithItsError) {
  // A reader gone mid-file fails a chunk's write, with EPIPE where SIGPIPE is ignored: that one
  // error comes back, no thread is left waiting for a turn that will never come, and the tasks
  // that the stopped writers left are built all the same.
  const int n = 300;
  auto built = std::make_unique<working_set>();
  build_test_system(*built, n);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &before), 0);
  for (const int threads : THREADS_IN_TURN) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    std::thread reader([&] {
      char buffer[1 << 16];
      static_cast<void>(::read(ends[0], buffer, sizeof buffer));
      ::close(ends[0]);
    });
    EXPECT_EQ(build_and_write_system(ends[1], *ws, n, threads), EPIPE) << threads;
    ::close(ends[1]);
    reader.join();
    EXPECT_EQ(std::memcmp(ws->system.m, built->system.m, sizeof ws->system.m), 0) << threads;
    EXPECT_EQ(std::memcmp(ws->system.b, built->system.b, sizeof ws->system.b), 0) << threads;
    ws = std::make_unique<working_set>();
  }
  ::sigaction(SIGPIPE, &before, nullptr);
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
  ASSERT_FALSE(golden(300).sha256.empty());
  temp_dir dir;
  const fs::path path = dir.path() / "system.txt";
  EXPECT_EXIT(std::exit(refuse_writes_at_places() && both_ways_golden(300, path) ? 0 : 1),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
