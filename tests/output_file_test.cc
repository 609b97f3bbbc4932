// Replacing a file: a reader sees the old file or the whole new one, never a part, and a run that
// does not commit leaves nothing of its own behind. Each case runs with an unnamed temporary
// (O_TMPFILE) and with a named one, as on a filesystem without it.
#include "output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "program_run.h"
#include "test_support.h"

using namespace gen_test_system::detail;

namespace fs = std::filesystem;

namespace {

// Exercises output_file against a real folder: open a name, write to its descriptor with
// write_all, then commit, after which the tests read the folder back. Errors come back as text, so
// an empty string means success, while write_all returns an errno value, 0 for success. The
// fixture covers names that are replaced through a private temporary, in_place_output covers
// targets written directly, and the last test covers write_all alone. The choice between named and
// unnamed temporaries is state outside any output_file, so SetUp makes it before a file is opened.
// Cases that must end a process do so in a forked child.
class replaced_file : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { use_named_temporaries(GetParam()); }
  // The setting outlives the fixture, so it is put back for tests that do not use this class.
  void TearDown() override { use_named_temporaries(false); }

  fs::path file(const std::string& name) const { return dir.path() / name; }
  void write(output_file& out, const std::string& text) const {
    ASSERT_EQ(write_all(out.fd(), text.data(), text.size()), 0);
  }
  // GoogleTest builds a new fixture for each test, so the folder starts empty and a test can
  // compare its whole listing.
  temp_dir dir;
};

TEST_P(replaced_file, TakesTheNameOnlyWhenCommitted) {
  write_file(file("system.txt"), "old");
  output_file out;
  ASSERT_EQ(out.open(file("system.txt").c_str()), "");
  EXPECT_TRUE(out.is_private());
  write(out, "the new system");
  // The bytes are already written here, yet the name must still lead to the old contents; only
  // commit may change that.
  EXPECT_EQ(read_file(file("system.txt")), "old");
  ASSERT_EQ(out.commit(), "");
  EXPECT_EQ(read_file(file("system.txt")), "the new system");
  // The exact listing also proves that no temporary stays beside the file under another name.
  EXPECT_EQ(list_dir(dir.path()), "system.txt\n");
}

TEST_P(replaced_file, WithoutCommitLeavesTheOldFileOrNone) {
  write_file(file("old.txt"), "old");
  // Each output_file is destroyed at the end of its round without a commit, so its destructor has
  // to discard the part written. One name has an old file to keep, the other must not come into
  // being.
  for (const char* name : {"old.txt", "new.txt"}) {
    output_file out;
    ASSERT_EQ(out.open(file(name).c_str()), "");
    write(out, "part of a system");
  }
  EXPECT_EQ(read_file(file("old.txt")), "old");
  EXPECT_EQ(list_dir(dir.path()), "old.txt\n");
}

TEST_P(replaced_file, KeepsThePermissionBitsOrTakesTheUmask) {
  write_file(file("old.txt"), "old");
  // The set-group-ID bit lies outside the nine read, write and execute bits, so a copy of those
  // nine alone would lose it.
  fs::permissions(file("old.txt"), fs::perms::owner_read | fs::perms::owner_write |
                                       fs::perms::group_read | fs::perms::set_gid);
  const mode_t umask_before = umask(027);
  for (const char* name : {"old.txt", "new.txt"}) {
    output_file out;
    ASSERT_EQ(out.open(file(name).c_str()), "");
    ASSERT_EQ(out.commit(), "");
  }
  umask(umask_before);
  struct stat old {
  }, created{};
  ASSERT_EQ(stat(file("old.txt").c_str(), &old), 0);
  ASSERT_EQ(stat(file("new.txt").c_str(), &created), 0);
  // The old file keeps 02000 + 0600 + 0040 = 02640, whatever the umask. The new one gets 0666 with
  // the bits of 027 cleared, which is 0640. The low nine bits agree, so the set-group-ID bit is
  // what tells the two apart.
  EXPECT_EQ(old.st_mode & 07777, 02640u);
  EXPECT_EQ(created.st_mode & 07777, 0640u);
}

TEST_P(replaced_file, FollowsASymlinkAndKeepsIt) {
  fs::create_directory(file("elsewhere"));
  write_file(file("elsewhere/target.txt"), "old");
  // Relative link targets count from the folder that holds the link, not from the working
  // directory. The chain link_to_link.txt, link.txt, elsewhere/target.txt has to be followed to
  // its end, and dangling.txt leads to a file that the commit creates.
  fs::create_symlink("elsewhere/target.txt", file("link.txt"));
  fs::create_symlink("link.txt", file("link_to_link.txt"));
  fs::create_symlink("elsewhere/not_yet.txt", file("dangling.txt"));
  for (const char* name : {"link_to_link.txt", "dangling.txt"}) {
    output_file out;
    ASSERT_EQ(out.open(file(name).c_str()), "");
    write(out, "new");
    ASSERT_EQ(out.commit(), "");
  }
  EXPECT_TRUE(fs::is_symlink(file("link.txt")));
  EXPECT_TRUE(fs::is_symlink(file("link_to_link.txt")));
  EXPECT_TRUE(fs::is_symlink(file("dangling.txt")));
  EXPECT_EQ(read_file(file("elsewhere/target.txt")), "new");
  EXPECT_EQ(read_file(file("elsewhere/not_yet.txt")), "new");
  // The folder of the final target is listed because that is where the new files appear; nothing
  // else may remain in it.
  EXPECT_EQ(list_dir(file("elsewhere")), "not_yet.txt\ntarget.txt\n");
}

TEST_P(replaced_file, BreaksAHardLinkInsteadOfWritingThroughIt) {
  write_file(file("system.txt"), "old");
  // Both names now lead to one file. Replacing system.txt moves that name to a new file, so
  // copy.txt still holds the old bytes; writing in place would have changed both.
  fs::create_hard_link(file("system.txt"), file("copy.txt"));
  output_file out;
  ASSERT_EQ(out.open(file("system.txt").c_str()), "");
  write(out, "new");
  ASSERT_EQ(out.commit(), "");
  EXPECT_EQ(read_file(file("copy.txt")), "old");
  EXPECT_EQ(read_file(file("system.txt")), "new");
}

// The errno values are handed in, so no disk has to be full. What differs is the ending of the
// message, which depends on whether the name had a file when it was opened.
TEST_P(replaced_file, FailureSaysWhatIsLeft) {
  write_file(file("old.txt"), "old");
  output_file replacing, creating;
  ASSERT_EQ(replacing.open(file("old.txt").c_str()), "");
  ASSERT_EQ(creating.open(file("new.txt").c_str()), "");
  EXPECT_EQ(replacing.write_failure(ENOSPC),
            "cannot write '" + file("old.txt").string() +
                "': No space left on device; the old file is kept");
  EXPECT_EQ(creating.write_failure(EFBIG),
            "cannot write '" + file("new.txt").string() + "': File too large; no file was created");
}

// A run ended from outside while it writes: the program's handler removes the named temporary;
// an unnamed one never had a name. A plain fork, so that the child writes in this test's own
// folder.
int status_when_ended_by(int signal, const fs::path& name) {
  // Returns the raw wait status. The child leaves with 1 if it cannot open the file and with 2 if
  // it outlives the signal; both count as a normal exit, so the caller's WIFSIGNALED check fails
  // on either.
  const pid_t pid = fork();
  if (pid == 0) {
    begin_run("output_file_test");
    output_file out;
    if (!out.open(name.c_str()).empty()) std::_Exit(1);
    const std::string part(100'000, 'x');
    write_all(out.fd(), part.data(), part.size());
    raise(signal);
    // ThreadSanitizer hands a signal to its handler at its next call, not at once.
    constexpr unsigned SECONDS_TO_END = 10;
    sleep(SECONDS_TO_END);
    std::_Exit(2);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_P(replaced_file, EndingSignalLeavesNoTemporary) {
  write_file(file("system.txt"), "old");
  for (const int signal : ENDING_SIGNALS) {
    const int status = status_when_ended_by(signal, file("system.txt"));
    // The process must die of the signal itself, not exit with a status after cleaning up, so that
    // whoever waits for it sees the true cause.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal);
    EXPECT_EQ(list_dir(dir.path()), "system.txt\n") << strsignal(signal);
    EXPECT_EQ(read_file(file("system.txt")), "old");
  }
}

// The library changes no disposition and gives back the signal mask of the thread that writes:
// a caller that armed no handler has none.
TEST_P(replaced_file, LibraryLeavesSignalsAsTheyWere) {
  sigset_t mask_before;
  // With a null new set the call only reads the mask, and the first argument is ignored.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
  struct sigaction before[std::size(ENDING_SIGNALS)]{};
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
    sigaction(ENDING_SIGNALS[i], nullptr, &before[i]);
  // The name is repeated on purpose: the first round creates the file, the second replaces it.
  for (const char* name : {"system.txt", "system.txt"}) {
    output_file out;
    ASSERT_EQ(out.open(file(name).c_str()), "");
    write(out, "new");
    ASSERT_EQ(out.commit(), "");
  }
  sigset_t mask_after;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
    struct sigaction after {};
    sigaction(ENDING_SIGNALS[i], nullptr, &after);
    EXPECT_EQ(after.sa_handler, before[i].sa_handler) << strsignal(ENDING_SIGNALS[i]);
    EXPECT_EQ(sigismember(&mask_after, ENDING_SIGNALS[i]),
              sigismember(&mask_before, ENDING_SIGNALS[i]));
  }
}

// Writes on several threads at once, as the sweep's jobs make them: each temporary is its own,
// takes its own name, and is known to the signal handlers' removal while it is unfinished.
constexpr int WRITERS = 8;

TEST_P(replaced_file, WritesOnSeveralThreadsAtOnceEachTakeTheirOwnName) {
  std::vector<std::thread> writers;
  for (int i = 0; i < WRITERS; ++i)
    writers.emplace_back([this, i] {
      // Round 0 creates the thread's file, rounds 1 and 2 replace it, so the text left at the end
      // is that of round 2.
      for (int round = 0; round < 3; ++round) {
        output_file out;
        const std::string name = file("system" + std::to_string(i) + ".txt");
        ASSERT_EQ(out.open(name.c_str()), "");
        write(out, "system " + std::to_string(i) + " round " + std::to_string(round));
        ASSERT_EQ(out.commit(), "");
      }
    });
  for (auto& writer : writers) writer.join();
  std::string expected;
  for (int i = 0; i < WRITERS; ++i) {
    const std::string name = "system" + std::to_string(i) + ".txt";
    // Numbers below WRITERS have one digit, so counting order is also the name order of the
    // listing; with ten or more, system10 would sort before system2.
    expected += name + "\n";
    EXPECT_EQ(read_file(file(name)), "system " + std::to_string(i) + " round 2");
  }
  EXPECT_EQ(list_dir(dir.path()), expected);
}

// As a signal's handler removes them: in a process that ends right after, without unwinding,
// since a removal holds every later name change back until the end.
TEST_P(replaced_file, UnfinishedWritesOfSeveralThreadsAreAllRemoved) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The files belong to the child's main thread, not to the writers, so they are still open and
    // unfinished after the join.
    std::vector<output_file> outs(WRITERS);
    std::vector<std::thread> writers;
    // Each thread sets only its own element. Elements of a plain bool array are separate objects,
    // unlike the packed bits of std::vector<bool>, so no lock is needed.
    bool opened[WRITERS] = {};
    for (int i = 0; i < WRITERS; ++i)
      writers.emplace_back([this, i, &outs, &opened] {
        const std::string name = file("part" + std::to_string(i) + ".txt");
        const std::string text = "part of a system";
        opened[i] = outs[i].open(name.c_str()).empty() &&
                    write_all(outs[i].fd(), text.data(), text.size()) == 0;
      });
    for (auto& writer : writers) writer.join();
    // Taken before the removal, so that an empty folder later means something: named temporaries
    // show as 8 entries, unnamed ones as none.
    const std::string unfinished = list_dir(dir.path());
    const long count = std::count(unfinished.begin(), unfinished.end(), '\n');
    if (std::count(std::begin(opened), std::end(opened), true) != WRITERS ||
        count != (GetParam() ? WRITERS : 0))
      _exit(1);
    remove_named_temporaries();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Status 1 means the child never reached the state to be tested; the listing below judges the
  // removal itself.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(list_dir(dir.path()), "");
}

INSTANTIATE_TEST_SUITE_P(Temporaries, replaced_file, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "Unnamed"; });

TEST(in_place_output, DevicesDescriptorsAndFoldersAreNotRenamedOver) {
  temp_dir dir;
  write_file(dir.path() / "regular", "x");
  fs::create_symlink(dir.path() / "regular", dir.path() / "link");
  fs::create_directory(dir.path() / "folder");
  // Nothing reads this fifo, so a plain blocking open for writing would wait forever; prepare has
  // to return without that.
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  for (const auto& [name, replaced] :
       {std::pair<std::string, bool>{(dir.path() / "regular").string(), true},
        {(dir.path() / "missing").string(), true},
        {(dir.path() / "link").string(), true},
        {"relative-name-that-does-not-exist", true},
        {(dir.path() / "folder").string(), false},
        {(dir.path() / "folder/").string(), false},
        {(dir.path() / "fifo").string(), false},
        {(dir.path() / "no/such/folder").string(), false},
        {"/dev/null", false},
        {"/dev/stdout", false},
        {"/dev/fd/1", false},
        {"/proc/self/fd/2", false}}) {
    // Only prepare is called: it decides between replacing and writing in place. It reports no
    // error even for a folder or a missing parent, which open refuses in the test of opening
    // failures.
    output_file out;
    EXPECT_EQ(out.prepare(name.c_str()), "") << name;
    EXPECT_EQ(out.is_private(), replaced) << name;
  }
}

TEST(in_place_output, IsWrittenAsItIs) {
  output_file out;
  ASSERT_EQ(out.open("/dev/null"), "");
  EXPECT_FALSE(out.is_private());
  // A device has no space to set aside, and the write that follows must still succeed.
  out.reserve(1 << 20);
  EXPECT_EQ(write_all(out.fd(), "abc", 3), 0);
  // Nothing was to be replaced, so the message ends without saying what became of an old file.
  EXPECT_EQ(out.write_failure(ENOSPC), "cannot write '/dev/null': No space left on device");
  EXPECT_EQ(out.commit(), "");
}

// Every failure to open says what is left: the old file, or none made. A descriptor reached
// through /proc must be open for writing, as the shell's >&N asks.
TEST(in_place_output, OpeningFailuresSayWhatIsLeft) {
  temp_dir dir;
  write_file(dir.path() / "plain", "");
  // The file itself could be opened for writing, and on Linux opening its /proc name would make a
  // fresh descriptor. The expected "Bad file descriptor" shows that the access mode of the
  // existing descriptor decides.
  const int read_only = open((dir.path() / "plain").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  const std::string descriptor = "/proc/self/fd/" + std::to_string(read_only);
  const std::string missing = (dir.path() / "none" / "system.txt").string();
  // One byte more than a single path component may have.
  const std::string too_long = (dir.path() / std::string(NAME_MAX + 1, 'n')).string();
  for (const auto& [name, why] :
       {std::pair{missing, "cannot open '" + missing +
                               "': No such file or directory; no file "
                               "was created"},
        {dir.path().string(),
         "cannot open '" + dir.path().string() + "': Is a directory; no file was created"},
        {(dir.path() / "plain" / "x").string(), "cannot open '" +
                                                    (dir.path() / "plain" / "x").string() +
                                                    "': Not a directory; no file was created"},
        {too_long, "cannot open '" + too_long + "': File name too long; no file was created"},
        {descriptor, "cannot write '" + descriptor + "': Bad file descriptor"}}) {
    output_file out;
    EXPECT_EQ(out.open(name.c_str()), why);
  }
  close(read_only);
}

TEST(write_all, WritesEverythingThroughAPipeInPieces) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const std::string text(1 << 20, 'p');  // far more than a pipe holds at once
  std::string received;
  // The reader needs a thread of its own: once the pipe is full, write_all waits until someone
  // takes bytes out.
  std::thread reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  });
  EXPECT_EQ(write_all(ends[1], text.data(), text.size()), 0);
  // Closing the write end makes read return 0 and ends the reader's loop; joining before this
  // would never finish.
  close(ends[1]);
  reader.join();
  close(ends[0]);
  EXPECT_TRUE(received == text);
  EXPECT_EQ(write_all(-1, "x", 1), EBADF);
}

}  // namespace
