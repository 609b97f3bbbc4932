// Starting the solver, bounding its time and reading its answer; and the signal handler that
// stops every solver once the sweep is interrupted.
#include "solver_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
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
#include <thread>

namespace sweep_command {

namespace gts = gen_test_system;

namespace {

constexpr std::array<int, 3> INTERRUPTIONS = {SIGINT, SIGTERM, SIGHUP};
// How much of the end of the solver's messages a FAILED row quotes.
constexpr std::size_t QUOTED_MESSAGE_LENGTH = 120;
constexpr const char* NULL_DEVICE = "/dev/null";

std::atomic<int> caught_signal{0};
// The process group of the solver each job runs, or 0.
std::array<std::atomic<pid_t>, MAX_JOBS> running{};
std::atomic<int> jobs_seen{0};

void stop_solvers(int signal) {
  const int saved_errno = errno;
  caught_signal.store(signal);
  for (auto& slot : running)
    if (const pid_t group = slot.load(); group > 0) kill(-group, SIGKILL);
  errno = saved_errno;
}

// Each thread that runs solvers keeps to one slot.
std::atomic<pid_t>& own_slot() {
  thread_local const int slot = jobs_seen++ % MAX_JOBS;
  return running[slot];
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

// The standard streams: the system or nothing in, the answer or the messages out.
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
    // A group of its own, so that everything it starts is stopped with it; the signals as a
    // fresh process has them, not as this one handles and blocks them.
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int signal : INTERRUPTIONS) sigaddset(&defaults, signal);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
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

// Waits for `pid` for up to `seconds` (0: without end); false if it is still running then. The
// wait is a poll on the process, which a signal interrupts, so that an interruption stops it at
// once.
bool waited(pid_t pid, double seconds, int& status) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = false;
  for (;;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (seconds > 0.0 && left.count() <= 0) break;
    // Without a pidfd (an old kernel or an emulator), a look every millisecond.
    if (handle >= 0) {
      pollfd wait_for{handle, POLLIN, 0};
      poll(&wait_for, 1, seconds > 0.0 ? static_cast<int>(left.count()) + 1 : -1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (handle >= 0) close(handle);
  return ended;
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
  return tail.empty() ? "" : " (it said \"" + gts::escaped(tail) + "\")";
}

// Why the solver's run is no answer, or "" when it exited with 0; `cause` receives its kind.
std::string fault_of(int status, bool finished, double timeout_seconds, gts::failure_cause& cause) {
  char why[128] = "";
  cause = gts::failure_cause::none;
  if (!finished) {
    cause = gts::failure_cause::time_limit;
    std::snprintf(why, sizeof why, "the solver ran past the time bound of %g s", timeout_seconds);
  } else if (WIFSIGNALED(status)) {
    cause = gts::failure_cause::signal;
    std::snprintf(why, sizeof why, "the solver was killed by signal %d (%s)", WTERMSIG(status),
                  strsignal(WTERMSIG(status)));
  } else if (WEXITSTATUS(status) != 0) {
    cause = gts::failure_cause::exit_status;
    std::snprintf(why, sizeof why, "the solver exited with status %d", WEXITSTATUS(status));
  }
  return why;
}

// The answer file's name as the library's messages quote it, and what a row says instead.
std::string answer_message(std::string message, const std::string& path) {
  const std::string quoted = "'" + path + "'";
  if (const std::size_t at = message.find(quoted); at != std::string::npos)
    message.replace(at, quoted.size(), "the answer");
  return message;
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
    return "cannot make a temporary folder in \"" + gts::escaped(pattern) +
           "\": " + std::strerror(errno);
  path_ = pattern;
  return "";
}

void catch_interruptions() {
  struct sigaction action {};
  action.sa_handler = stop_solvers;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : INTERRUPTIONS) sigaction(signal, &action, nullptr);
}

void release_interruptions() {
  for (const int signal : INTERRUPTIONS) std::signal(signal, SIG_DFL);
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
  std::atomic<pid_t>& slot = own_slot();
  if (interruption() != 0) return refused("interrupted");
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (const int fault =
          posix_spawnp(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), environ);
      fault != 0)
    return refused("cannot start \"" + gts::escaped(command.words[0]) +
                   "\": " + std::strerror(fault));
  slot.store(pid);
  // A signal that came while the solver was being started found no group to stop.
  if (interruption() != 0) kill(-pid, SIGKILL);
  int status = 0;
  const bool finished = waited(pid, command.timeout_seconds, status);
  // Whatever it left running stops with it, and so does a solver past its bound.
  kill(-pid, SIGKILL);
  if (!finished) waitpid(pid, &status, 0);
  slot.store(0);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (interruption() != 0) return refused("interrupted");

  gts::error outcome;
  gts::failure_cause cause = gts::failure_cause::none;
  if (const std::string fault = fault_of(status, finished, command.timeout_seconds, cause);
      !fault.empty())
    outcome = failed(cause, fault + last_message(files.messages));
  else if (solution_named && access(files.solution.c_str(), F_OK) != 0)
    outcome = failed(gts::failure_cause::unreadable_answer,
                     "the solver wrote no answer to " + std::string(SOLUTION_PLACEHOLDER));
  else if (gts::error e = gts::read_solution(files.solution, system.order, x))
    outcome =
        failed(gts::failure_cause::unreadable_answer, answer_message(e.message, files.solution));
  for (const std::string* path : {&files.system, &files.solution, &files.messages})
    std::remove(path->c_str());
  return outcome;
}

}  // namespace sweep_command
