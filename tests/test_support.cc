/*
 * Supports the tests with child processes, scratch folders, digests and damaged systems. The
 * generator's runs and the shell commands behind the picture checks go through run_program, which
 * forks, feeds standard input through a pipe, and collects both output streams from files once the
 * child has ended. Checker inputs start from a freshly built working set, are edited, get b formed
 * again, and are written to a scratch file and read back as text. Digests come from the sha256sum
 * tool and are compared with a list loaded once per process. Folders made by temp_dir vanish with
 * their object, so results are read into strings first.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cholesky.h"
#include "output_file.h"
#include "parallel.h"
#include "same_bits.h"
#include "system_builder.h"
#include "test_system.h"

using namespace gen_test_system::detail;

namespace fs = std::filesystem;

temp_dir::temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "gen_test_system.XXXXXX").string();
  // mkdtemp overwrites the X's in place, so the pattern is a writable string and the path is taken
  // from it after the call.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  // The overload with an error code keeps a failed removal from throwing out of a destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string, just as an empty file does.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, so a caller can read
  // or hash the file at once.
  std::ofstream(path, std::ios::binary) << text;
}

std::string list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& name : names) joined += name + "\n";
  return joined;
}

std::string sha256_of_file(const fs::path& path) {
  const std::string command = "sha256sum '" + path.string() + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run sha256sum");
  // Room for 64 hex digits and the terminator. The tool prints the digest first, and %64s stops at
  // the blank before the file name.
  char digest[65] = {};
  const bool read = std::fscanf(pipe, "%64s", digest) == 1;
  pclose(pipe);
  if (!read) throw std::runtime_error("sha256sum printed nothing");
  return digest;
}

std::string sha256_of_text(const std::string& text) {
  temp_dir scratch;
  write_file(scratch.path() / "text", text);
  return sha256_of_file(scratch.path() / "text");
}

const std::vector<golden_system>& golden_systems() {
  static const std::vector<golden_system> systems = [] {
    std::ifstream in(fs::path(TEST_DATA_DIR) / "golden_digests.txt");
    std::vector<golden_system> read;
    // Reading ends at the first record that does not parse. A list that cannot be opened is
    // therefore empty, and golden() then throws for the order asked for.
    for (golden_system g; in >> g.order >> g.sha256 >> g.bytes;) read.push_back(g);
    return read;
  }();
  return systems;
}

const golden_system& golden(int order) {
  for (const golden_system& g : golden_systems())
    if (g.order == order) return g;
  throw std::runtime_error("no golden digest for order " + std::to_string(order));
}

bool both_ways_golden(int order, const fs::path& path) {
  auto ws = std::make_unique<working_set>();
  build_test_system(*ws, order);
  if (!write_system_file(path.c_str(), order, ws->system.m, ws->system.b).empty()) return false;
  if (sha256_of_file(path) != golden(order).sha256) return false;
  output_file out;
  // The second way starts from a working set of its own, so it cannot pass on values that the
  // first build left. Both ways use the same path, which is why the first digest is checked before
  // the file is replaced.
  auto streamed = std::make_unique<working_set>();
  if (!out.open_file(path.c_str()).empty()) return false;
  if (!build_and_write_system_file(out, *streamed, order).empty() || !out.commit().empty())
    return false;
  return sha256_of_file(path) == golden(order).sha256;
}

bool run_on_first_cpus(int count) {
  cpu_set_t mask;
  // The count is checked first because the loop below ends only once it has taken that many. CPU
  // numbers may have gaps: with 2, 3 and 6 allowed and a count of 2, it takes 2 and 3.
  if (sched_getaffinity(0, sizeof mask, &mask) != 0 || CPU_COUNT(&mask) < count) return false;
  cpu_set_t first;
  CPU_ZERO(&first);
  for (int cpu = 0, taken = 0; taken < count; ++cpu) {
    if (CPU_ISSET(cpu, &mask)) CPU_SET(cpu, &first), ++taken;
  }
  // Process id 0 means the calling thread. Threads it starts later inherit the mask, so this has
  // to come before they are started.
  return sched_setaffinity(0, sizeof first, &first) == 0;
}

int live_helpers() {
  int helpers = 0;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    // The kernel ends the name with a line feed, which getline drops, so that the comparison can
    // be exact.
    std::getline(std::ifstream(task.path() / "comm"), name);
    helpers += name == gen_test_system::detail::HELPER_THREAD_NAME;
  }
  return helpers;
}

run_result run_generator(const std::string& input, const fs::path& work_dir,
                         const run_limits& limits) {
  return run_program(GEN_TEST_SYSTEM_PATH, {}, input, work_dir, limits);
}

run_result run_command_line(const std::vector<std::string>& args, const fs::path& work_dir,
                            const run_limits& limits) {
  return run_program(GEN_TEST_SYSTEM_PATH, args, "", work_dir, limits);
}

namespace {

void set_limit(int resource, long bytes) {
  if (bytes <= 0) return;
  // Soft and hard limits are set alike, so a program without privileges cannot raise its limit
  // again.
  const rlimit limit{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  setrlimit(resource, &limit);
}

// Whether the process has a file open in `dir` (or a file there that has no name yet) that holds
// at least `bytes`. The /proc link of an unnamed file reads "<dir>/#<inode> (deleted)".
bool writes_at_least(pid_t pid, const std::string& dir, long long bytes) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    // A descriptor may be closed between the listing and the reading of its link; such an entry is
    // skipped. The slash after the folder keeps /tmp/a from matching a file in /tmp/ab.
    if (error || target.rfind(dir + "/", 0) != 0) continue;
    struct stat info {};
    // Calling stat on the /proc entry follows it to the open file itself, which works even when
    // the file has no name.
    if (stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= bytes)
      return true;
  }
  return false;
}

// Waits for the child, sending it `limits.signal` once it writes enough; true if it was sent.
bool wait_signalling(pid_t pid, const fs::path& work_dir, const run_limits& limits,
                     int& wait_status) {
  constexpr auto POLL_INTERVAL = std::chrono::microseconds(50);
  // The /proc links show resolved paths, so the folder must be resolved too before prefixes are
  // compared.
  const std::string dir = fs::canonical(work_dir).string();
  while (limits.signal != 0) {
    // A child that ends early is reaped here with its status stored, so the function must return
    // without waiting again. Until it is reaped its process id cannot be reused, so the kill below
    // reaches this child.
    if (waitpid(pid, &wait_status, WNOHANG) == pid) return false;
    if (writes_at_least(pid, dir, limits.signal_at_bytes)) {
      kill(pid, limits.signal);
      break;
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  waitpid(pid, &wait_status, 0);
  return limits.signal != 0;
}

}  // namespace

run_result run_program(const fs::path& path, const std::vector<std::string>& args,
                       const std::string& input, const fs::path& work_dir,
                       const run_limits& limits) {
  // The captured streams live beside the work folder, so that the folder shows only what the
  // program itself created.
  temp_dir capture;
  // Files rather than pipes: the child can print any amount without blocking while the parent is
  // still busy sending input.
  const fs::path out_path = capture.path() / "stdout";
  const fs::path err_path = capture.path() / "stderr";
  // An unprivileged user may not reach the build folder: it runs a copy it can reach.
  fs::path program = path;
  if (limits.unprivileged) {
    // mkdtemp gives the folder mode 0700. With 0711 another user can reach the copy by its known
    // name but cannot list the folder.
    fs::permissions(capture.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    program = capture.path() / path.filename();
    fs::copy_file(path, program);
  }
  std::string name = path.filename();
  // execv takes pointers to writable characters, so argv points into these copies. They must not
  // be resized or destroyed before the call.
  std::vector<std::string> arguments = args;
  std::vector<char*> argv{name.data()};
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int to_child[2];
  if (pipe(to_child) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // An ignored signal stays ignored across exec, and the parent ignores SIGPIPE from its first
    // run on; the program should start with the default.
    std::signal(SIGPIPE, SIG_DFL);
    dup2(to_child[0], STDIN_FILENO);
    close(to_child[0]);
    // If the child kept this write end, its own standard input would never reach end of file.
    close(to_child[1]);
    // Opened before the rights are dropped, because the other user could not create files in the
    // capture folder. Descriptors already open stay usable afterwards.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // As a shell leaves it: a program that does not ignore SIGXFSZ itself is killed at the limit.
    std::signal(SIGXFSZ, SIG_DFL);
    set_limit(RLIMIT_FSIZE, limits.file_size_limit);
    set_limit(RLIMIT_AS, limits.address_space_limit);
    // The group goes first: once the user id is no longer root's, changing the group would be
    // refused. The exit codes 125, 126 and 127 tell which step before the program failed.
    if (limits.unprivileged && (setgid(UNPRIVILEGED_ID) != 0 || setuid(UNPRIVILEGED_ID) != 0))
      _exit(125);
    if (chdir(work_dir.c_str()) != 0) _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // With the parent's read end closed, writing to a child that has gone fails instead of blocking
  // on a full pipe.
  close(to_child[0]);
  // A program that refuses an answer stops reading; the rest of the input is then not wanted.
  // Ignored once for the whole test process, as runs may go on side by side.
  static const bool pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipe_signal_ignored;
  for (std::size_t sent = 0; sent < input.size();) {
    const ssize_t n = write(to_child[1], input.data() + sent, input.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  close(to_child[1]);
  int wait_status = 0;
  const bool signalled = wait_signalling(pid, work_dir, limits, wait_status);
  // A child killed by signal 9 gives 137, as a shell would report it.
  const int status =
      WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return {status, read_file(out_path), read_file(err_path), signalled};
}

namespace {

// A command's exit status, run by the shell in `dir` as a user would run it.
int shell_in(const fs::path& dir, const std::string& command) {
  return run_program("/bin/sh", {"-c", command}, "", dir).status;
}

}  // namespace

std::string expect_svg_renders(const fs::path& dir, const std::string& name) {
  std::string missing;
  if (shell_in(dir, "command -v xmllint") == 0) {
    EXPECT_EQ(shell_in(dir, "xmllint --noout '" + name + "'"), 0) << name << " is not XML";
  } else {
    missing += "xmllint (libxml2-utils) is missing: the SVG was not parsed. ";
  }
  if (shell_in(dir, "command -v rsvg-convert") != 0 || !fs::exists(PYTHON))
    return missing + "rsvg-convert (librsvg2-bin) or python3 is missing: the SVG was not rendered.";
  EXPECT_EQ(shell_in(dir, "rsvg-convert -w 200 '" + name + "' -o rendered.png"), 0)
      << name << " does not render";
  const run_result colours = run_program(
      PYTHON, {(fs::path(TESTS_DIR) / "png_colours.py").string(), "rendered.png"}, "", dir);
  EXPECT_EQ(colours.status, 0) << colours.err;
  // stoi throws on text without a number, so the output is parsed only after a successful exit.
  if (colours.status == 0) {
    EXPECT_GT(std::stoi(colours.out), 4) << name << ": the rendered picture is nearly blank";
  }
  return missing;
}

std::vector<std::string> svg_polylines(const std::string& svg) {
  std::vector<std::string> found;
  const std::string points = " points=\"";
  for (std::size_t at = svg.find("<polyline"); at != std::string::npos;
       at = svg.find("<polyline", at + 1)) {
    // The leading blank in the search text keeps an attribute whose name merely ends in "points"
    // from matching. From points="0,0 5,5" the text 0,0 5,5 is kept.
    const std::size_t first = svg.find(points, at) + points.size();
    found.push_back(svg.substr(first, svg.find('"', first) - first));
  }
  return found;
}

namespace {

std::string system_file_text(const working_set& ws, int n) {
  temp_dir dir;
  const fs::path path = dir.path() / "system.txt";
  write_system_file(path.c_str(), n, ws.system.m, ws.system.b);
  return read_file(path);
}

}  // namespace

std::string generated_text(int n) {
  auto ws = std::make_unique<working_set>();
  build_test_system(*ws, n);
  return system_file_text(*ws, n);
}

const std::string& original() {
  static const std::string text = generated_text(CHECKED_ORDER);
  return text;
}

std::string edited_text(const std::function<void(working_set&)>& apply) {
  auto ws = std::make_unique<working_set>();
  build_test_system(*ws, CHECKED_ORDER);
  apply(*ws);
  // b follows the edited M with x unchanged, so that the edit does not show up merely as a
  // right-hand side that no longer fits.
  form_rhs(ws->system.m, ws->system.x, ws->system.b, CHECKED_ORDER);
  return system_file_text(*ws, CHECKED_ORDER);
}

void set_pair(working_set& ws, int i, int j, double v) {
  ws.system.m[i][j] = ws.system.m[j][i] = v;
}
void other_build(working_set& ws) {
  set_pair(ws, 0, 1, ws.system.m[0][1] + 1.0);
}
void not_a_number(working_set& ws) {
  set_pair(ws, 2, 3, std::numeric_limits<double>::quiet_NaN());
}
void indefinite(working_set& ws) {
  // Positive definiteness needs m[0][0] * m[1][1] > m[0][1]², and likewise for each other row.
  // With 1e-3 here and 100 in m[1][1], m[0][1] would have to stay below about 0.32 in size.
  ws.system.m[0][0] = 1e-3;
}

std::vector<double> inaccurate_answer(const linear_system& s, const system_check& check) {
  const int n = s.order;
  cholesky_factor factor;
  factor_cholesky(s.m, n, factor);
  vector v, w;
  for (int i = 0; i < n; ++i) v[i] = 1.0 + i % 7;
  for (int step = 0; step < 50; ++step) {
    // Each solve divides the part of v along an eigenvector by its eigenvalue, so the smallest one
    // comes to dominate. Dividing by the largest entry keeps the numbers in range over the 50
    // steps.
    cholesky_solve(factor, v, w);
    double norm = 0.0;
    for (int i = 0; i < n; ++i) norm = std::max(norm, std::fabs(w[i]));
    for (int i = 0; i < n; ++i) v[i] = w[i] / norm;
  }
  for (int i = 0; i < n; ++i) w[i] = s.x[i] + v[i];
  // The answer x + v serves as a probe, and the residual is taken to grow in proportion to t. If
  // the probe scores 0.002, t is 4000 and the result scores about 8.
  const double t = 8.0 / score_answer(s, check, w).scaled_residual;
  std::vector<double> x(n);
  for (int i = 0; i < n; ++i) x[i] = s.x[i] + t * v[i];
  return x;
}

bool has_raw_control_bytes(const std::string& text, bool lines) {
  for (const char c : text)
    if ((static_cast<unsigned char>(c) < 0x20 || c == 0x7f) && !(lines && c == '\n')) return true;
  return false;
}

bool same_values(const std::vector<double>& a, const std::vector<double>& b) {
  // Passing both ends makes vectors of different lengths unequal instead of reading past the
  // shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_bits);
}

gen_test_system::test_system made(int order, int threads) {
  gen_test_system::test_system s;
  const gen_test_system::error e = gen_test_system::make_test_system(order, s, threads);
  // An EXPECT, since gtest's fatal assertions can be used only in functions that return void.
  // After a refusal the caller still gets `s` and goes on.
  EXPECT_FALSE(e) << e.message;
  return s;
}
