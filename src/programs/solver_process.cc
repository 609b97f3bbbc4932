// Starting the solver, bounding its time, stopping all it started and reading its answer; and the
// signal handler that stops every solver once the sweep is interrupted.
//
// Each run of the solver has a keeper: a process forked for it alone that makes itself a child
// subreaper, so that whatever the solver starts and leaves behind (in a group or a session of its
// own, after a double fork) becomes the keeper's child rather than init's. At the time bound, at an
// interruption and when the solver ends, the keeper kills the solver, its group and every child it
// has, and reaps them, until none is left; then it tells the sweep how the solver ended. One
// keeper a run keeps the orphans of several jobs apart. Between its fork and its exit the keeper
// makes only system calls: the sweep has other threads, whose locks it may have copied held.
#include "solver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <thread>

#include "output_file.h"
#include "quoting.h"

namespace sweep_command {

namespace gts = gen_test_system;
using gts::detail::ENDING_SIGNALS;
using gts::detail::in_quotes;

namespace {

// How much of the end of the solver's messages a FAILED row quotes.
constexpr std::size_t QUOTED_MESSAGE_LENGTH = 120;
constexpr const char* NULL_DEVICE = "/dev/null";
// How long a keeper goes on killing and reaping what a run left (a process that cannot be killed,
// as another user's, would otherwise hold it for ever), and how long past its own bounds the sweep
// waits for a keeper before it kills the keeper itself.
constexpr double CLEANUP_SECONDS = 5.0;
constexpr double KEEPER_GRACE_SECONDS = 5.0;
// The longest the sweep sleeps before it looks again at a keeper and at the interruption.
constexpr int WAIT_SLICE_MILLISECONDS = 100;
constexpr double REAP_SLICE_SECONDS = 0.05;
// What the sweep, or its death, sends a keeper to stop its run: not an ending signal, which the
// caller may have the sweep ignore.
constexpr int STOP_SIGNAL = SIGUSR1;
constexpr const char* CHILDREN_LIST = "/proc/thread-self/children";

std::atomic<int> caught_signal{0};
// The keeper each job runs now, or 0.
std::array<std::atomic<pid_t>, MAX_JOBS> running{};
std::atomic<int> jobs_seen{0};
// What the ending signals' handlers were before the sweep caught them.
std::array<struct sigaction, std::size(ENDING_SIGNALS)> handlers_before{};
// The CPU mask the sweep was started with, which its threads may not keep.
cpu_set_t callers_cpus;
bool callers_cpus_known = false;

void stop_solvers(int signal) {
  const int saved_errno = errno;
  int none = 0;
  caught_signal.compare_exchange_strong(none, signal);
  for (auto& slot : running)
    if (const pid_t keeper = slot.load(); keeper > 0) kill(keeper, STOP_SIGNAL);
  errno = saved_errno;
}

// Each thread that runs solvers keeps to one slot.
std::atomic<pid_t>& own_slot() {
  thread_local const int slot = jobs_seen++ % MAX_JOBS;
  return running[slot];
}

sigset_t signal_set(std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : signals) sigaddset(&set, signal);
  return set;
}

sigset_t ending_signals() {
  sigset_t set = signal_set({});
  for (const int signal : ENDING_SIGNALS) sigaddset(&set, signal);
  return set;
}

gts::error failed(gts::failure_cause cause, std::string why) {
  gts::error e{gts::error::kind::solution, std::move(why), 0};
  e.cause = cause;
  return e;
}

gts::error refused(std::string why) {
  return {gts::error::kind::argument, std::move(why), 0};
}

std::string replaced(std::string word, std::string_view placeholder, const std::string& path) {
  for (std::size_t at = word.find(placeholder); at != std::string::npos;
       at = word.find(placeholder, at + path.size()))
    word.replace(at, placeholder.size(), path);
  return word;
}

bool holds(const std::vector<std::string>& words, std::string_view placeholder) {
  for (const auto& word : words)
    if (word.find(placeholder) != std::string::npos) return true;
  return false;
}

// The files of one order in the folder.
struct order_files {
  std::string system;
  std::string solution;
  std::string messages;  // the solver's standard error, and its standard output if not the answer
};

order_files files_for(const std::string& folder, int order) {
  const std::string stem = folder + "/" + std::to_string(order);
  return {stem + ".system", stem + ".solution", stem + ".messages"};
}

// The standard streams: the system or nothing in, the answer or the messages out; a group of its
// own; and the signals as a fresh process has them, every one at its default and none blocked,
// whatever the sweep and its keeper handle, ignore and block.
class spawn_setup {
 public:
  spawn_setup(const order_files& files, bool system_named, bool solution_named) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_addopen(
        &actions_, STDIN_FILENO, system_named ? NULL_DEVICE : files.system.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, files.messages.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (solution_named)
      posix_spawn_file_actions_adddup2(&actions_, STDERR_FILENO, STDOUT_FILENO);
    else
      posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, files.solution.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    sigset_t none;
    sigset_t every;
    sigemptyset(&none);
    sigfillset(&every);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &every);
    posix_spawnattr_setpgroup(&attributes_, 0);
    posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~spawn_setup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }
  spawn_setup(const spawn_setup&) = delete;
  spawn_setup& operator=(const spawn_setup&) = delete;
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// What a keeper tells the sweep of one run of the solver, through a pipe.
struct run_report {
  int spawn_error = 0;    // posix_spawnp's, or 0 when the solver started
  bool finished = false;  // it ended by itself, within its time bound
  int status = 0;         // its wait status, when it finished
  double seconds = 0.0;   // its wall time
};

// ---- The keeper: system calls alone, from its fork to its exit ----

volatile sig_atomic_t keeper_stopped = 0;

extern "C" {
static void note_stop(int) {
  keeper_stopped = 1;
}
// Only so that a child's end interrupts the keeper's wait: ignored, it would not.
static void note_child(int) {}
}

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Sleeps until a signal comes or `until` (below 0: no end), with every signal open only while it
// sleeps, so that none that came before is slept through.
void sleep_until_signal(double until) {
  const sigset_t open = signal_set({});
  timespec left{};
  if (until >= 0.0) {
    const double seconds = std::max(0.0, until - now_seconds());
    left.tv_sec = static_cast<time_t>(seconds);
    left.tv_nsec = static_cast<long>((seconds - static_cast<double>(left.tv_sec)) * 1e9);
  }
  ppoll(nullptr, 0, until >= 0.0 ? &left : nullptr, &open);
}

// Kills every child the keeper has now: the solver, and what came to the keeper on its parent's
// end. The list is read as it goes, a number at a time.
void kill_children() {
  const int list = open(CHILDREN_LIST, O_RDONLY | O_CLOEXEC);
  if (list < 0) return;
  char text[512];
  pid_t child = 0;
  for (ssize_t got; (got = read(list, text, sizeof text)) > 0;) {
    for (ssize_t i = 0; i < got; ++i) {
      if (text[i] >= '0' && text[i] <= '9') {
        child = child * 10 + (text[i] - '0');
      } else {
        if (child > 0) kill(child, SIGKILL);
        child = 0;
      }
    }
  }
  if (child > 0) kill(child, SIGKILL);
  close(list);
}

// The solver, its group and everything that has come to the keeper killed and reaped, until the
// keeper has no child left or the bound passes.
void stop_everything(pid_t solver, bool reaped) {
  kill(-solver, SIGKILL);
  // It may have left its group; once reaped, its number may be another's.
  if (!reaped) kill(solver, SIGKILL);
  const double until = now_seconds() + CLEANUP_SECONDS;
  for (;;) {
    pid_t ended = 0;
    int status = 0;
    while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
    }
    if (ended < 0 && errno == ECHILD) return;
    kill_children();
    const double now = now_seconds();
    if (now >= until) return;
    sleep_until_signal(std::min(until, now + REAP_SLICE_SECONDS));
  }
}

struct launch {
  const char* file;
  char* const* argv;
  const spawn_setup* setup;
  double timeout_seconds;
  pid_t sweep;
  int report_fd;
};

[[noreturn]] void keep(const launch& l) {
  // What the sweep ignores (nohup) does not stop its keepers either.
  struct sigaction stop {};
  stop.sa_handler = note_stop;
  sigemptyset(&stop.sa_mask);
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
    if (handlers_before[i].sa_handler != SIG_IGN) sigaction(ENDING_SIGNALS[i], &stop, nullptr);
  sigaction(STOP_SIGNAL, &stop, nullptr);
  struct sigaction child {};
  child.sa_handler = note_child;
  sigemptyset(&child.sa_mask);
  sigaction(SIGCHLD, &child, nullptr);
  // The ending signals and the stop came blocked from the sweep's thread; a child's end waits as
  // well, for sleep_until_signal() to open them.
  const sigset_t waited = signal_set({SIGCHLD});
  sigprocmask(SIG_BLOCK, &waited, nullptr);
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  // A sweep killed outright still has its keepers stop their runs.
  prctl(PR_SET_PDEATHSIG, STOP_SIGNAL);
  if (getppid() != l.sweep) keeper_stopped = 1;
  if (callers_cpus_known) sched_setaffinity(0, sizeof callers_cpus, &callers_cpus);

  run_report report;
  const double start = now_seconds();
  pid_t solver = 0;
  report.spawn_error = keeper_stopped != 0 ? EINTR
                                           : posix_spawnp(&solver, l.file, l.setup->actions(),
                                                          l.setup->attributes(), l.argv, environ);
  if (report.spawn_error == 0) {
    const double until = l.timeout_seconds > 0.0 ? start + l.timeout_seconds : -1.0;
    // Orphans that end while the solver runs are reaped as they end.
    while (!report.finished) {
      int status = 0;
      for (pid_t ended; (ended = waitpid(-1, &status, WNOHANG)) > 0;)
        if (ended == solver) {
          report.finished = true;
          report.status = status;
        }
      if (report.finished || keeper_stopped != 0 || (until >= 0.0 && now_seconds() >= until)) break;
      sleep_until_signal(until);
    }
    report.seconds = now_seconds() - start;
    // Whatever it left running stops with it, and so does a solver past its bound.
    stop_everything(solver, report.finished);
  }
  // Nothing is left to do where the sweep cannot be told: it reads no report, and says so.
  [[maybe_unused]] const ssize_t told = write(l.report_fd, &report, sizeof report);
  _exit(0);
}

// ---- The sweep's side ----

// Waits for the keeper: past its own bounds (the solver's time bound, the cleanup) and a grace,
// or that long after an interruption, it is killed. The wait is a poll on the process, in slices,
// so that an interruption is seen even on a thread that the signal did not interrupt.
void wait_for_keeper(pid_t keeper, double timeout_seconds) {
  const auto bound = [](double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds + CLEANUP_SECONDS + KEEPER_GRACE_SECONDS));
  };
  const bool bounded = timeout_seconds > 0.0;
  auto deadline = bound(timeout_seconds);
  bool stopping = false;
  const int handle = static_cast<int>(syscall(SYS_pidfd_open, keeper, 0));
  int status = 0;
  for (pid_t ended; (ended = waitpid(keeper, &status, WNOHANG)) != keeper;) {
    if (ended < 0 && errno != EINTR) break;
    if (!stopping && interruption() != 0) {
      stopping = true;
      deadline = bounded ? std::min(deadline, bound(0.0)) : bound(0.0);
    }
    if ((bounded || stopping) && std::chrono::steady_clock::now() >= deadline) {
      kill(keeper, SIGKILL);
      while (waitpid(keeper, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    // Without a pidfd (an old kernel or an emulator), a look every millisecond.
    if (handle >= 0) {
      pollfd wait_for{handle, POLLIN, 0};
      poll(&wait_for, 1, WAIT_SLICE_MILLISECONDS);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (handle >= 0) close(handle);
}

// Runs the solver through a keeper and fills `report`. An error of kind `argument` where no
// keeper could be had, of kind `solution` where it told nothing (it was killed from outside).
gts::error run_kept(const launch& l, run_report& report) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0)
    return refused(std::string("cannot run the solver: ") + std::strerror(errno));
  launch kept = l;
  kept.report_fd = pipe_ends[1];
  // Until the keeper has its own handlers, the sweep's must not run in it, nor a stop end it.
  sigset_t held = ending_signals();
  sigaddset(&held, STOP_SIGNAL);
  sigset_t mask_before;
  pthread_sigmask(SIG_BLOCK, &held, &mask_before);
  const pid_t keeper = fork();
  if (keeper == 0) {
    close(pipe_ends[0]);
    keep(kept);
  }
  const int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &mask_before, nullptr);
  close(pipe_ends[1]);
  if (keeper < 0) {
    close(pipe_ends[0]);
    return refused(std::string("cannot run the solver: ") + std::strerror(fork_error));
  }
  std::atomic<pid_t>& slot = own_slot();
  slot.store(keeper);
  // A signal that came while the keeper was being started found no keeper to stop.
  if (interruption() != 0) kill(keeper, STOP_SIGNAL);
  wait_for_keeper(keeper, l.timeout_seconds);
  slot.store(0);
  const bool told = read(pipe_ends[0], &report, sizeof report) == sizeof report;
  close(pipe_ends[0]);
  if (!told)
    return failed(gts::failure_cause::signal, "the process that ran the solver was killed");
  return {};
}

// The last line the solver wrote to its messages, cut short and escaped, or "".
std::string last_message(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  if (size <= 0) return "";
  const std::streamoff start = std::max<std::streamoff>(0, size - 4096);
  std::string tail(static_cast<std::size_t>(size - start), '\0');
  in.seekg(start);
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r')) tail.pop_back();
  tail.erase(0, tail.rfind('\n') + 1);
  if (tail.size() > QUOTED_MESSAGE_LENGTH) tail = tail.substr(0, QUOTED_MESSAGE_LENGTH) + "...";
  return tail.empty() ? "" : " (it said " + in_quotes(tail, '"') + ")";
}

// Why the solver's run is no answer, or "" when it exited with 0; `cause` receives its kind.
std::string fault_of(const run_report& report, double timeout_seconds, gts::failure_cause& cause) {
  char why[128] = "";
  cause = gts::failure_cause::none;
  if (!report.finished) {
    cause = gts::failure_cause::time_limit;
    std::snprintf(why, sizeof why, "the solver ran past the time bound of %g s", timeout_seconds);
  } else if (WIFSIGNALED(report.status)) {
    cause = gts::failure_cause::signal;
    std::snprintf(why, sizeof why, "the solver was killed by signal %d (%s)",
                  WTERMSIG(report.status), strsignal(WTERMSIG(report.status)));
  } else if (WEXITSTATUS(report.status) != 0) {
    cause = gts::failure_cause::exit_status;
    std::snprintf(why, sizeof why, "the solver exited with status %d", WEXITSTATUS(report.status));
  }
  return why;
}

const char* kind_of_file(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a file";
}

// The answer's file, opened to be read where it is a regular file: never through a link, and
// without waiting for a writer, so that a FIFO cannot hold the sweep. -1 and `why` otherwise.
int open_answer(const std::string& path, bool named, std::string& why) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return fd;
  const int error = errno;
  if (fd >= 0)
    why = std::string("the answer is ") + kind_of_file(info.st_mode) + ", not a regular file";
  else if (error == ENOENT && named)
    why = "the solver wrote no answer to " + std::string(SOLUTION_PLACEHOLDER);
  else if (error == ELOOP)
    why = "the answer is a symbolic link, not a regular file";
  else
    why = std::string("cannot open the answer: ") + std::strerror(error);
  if (fd >= 0) close(fd);
  return -1;
}

// The answer read from its open file, as the library reads a named one; its messages name it
// "the answer".
gts::error read_answer(int fd, int order, std::vector<double>& x) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  gts::error e = gts::read_solution(path, order, x);
  const std::string quoted = in_quotes(path);
  if (const std::size_t at = e.message.find(quoted); at != std::string::npos)
    e.message.replace(at, quoted.size(), "the answer");
  return e;
}

// What the solver's run gave: why it is no answer, or the answer in `x`.
gts::error answer_of(const run_report& report, const order_files& files, double timeout_seconds,
                     bool solution_named, int order, std::vector<double>& x) {
  gts::failure_cause cause = gts::failure_cause::none;
  if (const std::string fault = fault_of(report, timeout_seconds, cause); !fault.empty())
    return failed(cause, fault + last_message(files.messages));
  std::string why;
  const int answer = open_answer(files.solution, solution_named, why);
  if (answer < 0) return failed(gts::failure_cause::unreadable_answer, why);
  const gts::error e = read_answer(answer, order, x);
  close(answer);
  return e ? failed(gts::failure_cause::unreadable_answer, e.message) : gts::error{};
}

}  // namespace

scratch_folder::~scratch_folder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string scratch_folder::make() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/sweep_test_system.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    return "cannot make a temporary folder in " + in_quotes(pattern) + ": " + std::strerror(errno);
  path_ = pattern;
  return "";
}

// Only where the signal would end the sweep: an ignored one stays ignored (nohup). Without
// SA_RESTART, so that no wait goes on past an interruption.
void catch_interruptions() {
  callers_cpus_known = sched_getaffinity(0, sizeof callers_cpus, &callers_cpus) == 0;
  // Ignored, as a caller may leave it, the keepers' ends could not be waited for.
  std::signal(SIGCHLD, SIG_DFL);
  struct sigaction action {};
  action.sa_handler = stop_solvers;
  action.sa_mask = ending_signals();
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i) {
    sigaction(ENDING_SIGNALS[i], nullptr, &handlers_before[i]);
    if (handlers_before[i].sa_handler != SIG_IGN) sigaction(ENDING_SIGNALS[i], &action, nullptr);
  }
}

void release_interruptions() {
  for (std::size_t i = 0; i < std::size(ENDING_SIGNALS); ++i)
    sigaction(ENDING_SIGNALS[i], &handlers_before[i], nullptr);
}

int interruption() {
  return caught_signal.load();
}

void die_of_interruption() {
  const int signal = caught_signal.load();
  std::signal(signal, SIG_DFL);
  raise(signal);
  std::_Exit(128 + signal);
}

gts::error run_solver(const solver_command& command, const std::string& folder,
                      const gts::test_system& system, std::vector<double>& x, double& seconds) {
  const order_files files = files_for(folder, system.order);
  if (gts::error e = gts::write_test_system(system, files.system)) return e;
  const bool system_named = holds(command.words, SYSTEM_PLACEHOLDER);
  const bool solution_named = holds(command.words, SOLUTION_PLACEHOLDER);
  std::vector<std::string> words;
  words.reserve(command.words.size());
  for (const auto& word : command.words)
    words.push_back(replaced(replaced(word, SYSTEM_PLACEHOLDER, files.system), SOLUTION_PLACEHOLDER,
                             files.solution));
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const spawn_setup setup(files, system_named, solution_named);
  if (interruption() != 0) return refused("interrupted");
  run_report report;
  gts::error outcome =
      run_kept({argv[0], argv.data(), &setup, command.timeout_seconds, getpid(), -1}, report);
  seconds = report.seconds;
  if (interruption() != 0) return refused("interrupted");
  if (outcome.what == gts::error::kind::argument) return outcome;
  if (!outcome && report.spawn_error != 0)
    return refused("cannot start " + in_quotes(command.words[0]) + ": " +
                   std::strerror(report.spawn_error));

  if (!outcome)
    outcome = answer_of(report, files, command.timeout_seconds, solution_named, system.order, x);
  for (const std::string* path : {&files.system, &files.solution, &files.messages})
    std::remove(path->c_str());
  return outcome;
}

}  // namespace sweep_command
