// Helpers that several test files share: running the built programs as a user would, the golden
// bytes that every way of writing a file must give, the systems the checker is tried on, and
// those the public interface makes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gen_test_system/gen_test_system.h"
#include "system_check.h"
#include "test_system.h"

// A fresh folder under the system's temporary folder, removed with everything in it.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct run_result {
  int status;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
  bool signalled = false;  // whether run_limits::signal was sent before the program ended
};

// What the program runs under besides its input: the largest file it may write and the address
// space it may take (0: no limit; SIGXFSZ stays at its default, so that only the program itself can
// turn it into an error), whether it drops root's rights first, so that file permissions hold for
// it, and a signal sent to it once a file it writes in its work folder holds `signal_at_bytes`.
struct run_limits {
  long file_size_limit = 0;
  long address_space_limit = 0;
  bool unprivileged = false;
  int signal = 0;
  long long signal_at_bytes = 0;
};
// Debian's own Python, whatever else is on PATH.
inline const std::filesystem::path PYTHON = "/usr/bin/python3";

// The user the generator runs as when `unprivileged`; "nobody" on Debian.
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

// Runs `program` with `args` in `work_dir`, `input` written to its standard input through a pipe.
run_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, const std::filesystem::path& work_dir,
                       const run_limits& limits = {});

// The same for the generator: the dialogue, with `input` as the answers, or a command line, with
// nothing on standard input.
run_result run_generator(const std::string& input, const std::filesystem::path& work_dir,
                         const run_limits& limits = {});
run_result run_command_line(const std::vector<std::string>& args,
                            const std::filesystem::path& work_dir, const run_limits& limits = {});

// The picture `name` in `dir` parsed by xmllint and rendered by rsvg-convert to something more
// than blank, as a browser would show it. Returns what could not be tried for a tool missing, or
// "".
std::string expect_svg_renders(const std::filesystem::path& dir, const std::string& name);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
std::string sha256_of_file(const std::filesystem::path& path);
std::string sha256_of_text(const std::string& text);
// The names of the entries of a folder, sorted.
std::string list_dir(const std::filesystem::path& dir);

// A system file as an independent implementation wrote it (tests/data/golden_digests.txt).
struct golden_system {
  int order;
  std::string sha256;
  std::uintmax_t bytes;
};
const std::vector<golden_system>& golden_systems();
// The one of that order; the test fails where there is none.
const golden_system& golden(int order);
// Whether both ways of writing a file, built first and built while written, give the golden
// bytes of `order` at `path`.
bool both_ways_golden(int order, const std::filesystem::path& path);

// Keeps this process to the first `count` CPUs of those it may run on, as taskset would give
// them; false where it has fewer.
bool run_on_first_cpus(int count);
// The helper threads this process has now, as /proc/self/task lists them by name.
int live_helpers();

// The points of each polyline of an SVG picture, as its "points" attribute holds them.
std::vector<std::string> svg_polylines(const std::string& svg);

// The system file that the checker's tests damage, edit and answer is of this order.
inline constexpr int CHECKED_ORDER = 100;
// The system file of order `n` as this build writes it.
std::string generated_text(int n);
// The one of order CHECKED_ORDER, written once.
const std::string& original();
// The file of order CHECKED_ORDER with `apply` made to M and b formed again from it.
std::string edited_text(const std::function<void(gen_test_system::detail::working_set&)>& apply);
// Edits to make so: M[i][j] and M[j][i] set to `v`; one pair of entries off, as another platform's
// rand would make it; a NaN; a diagonal too small for M to stay positive definite.
void set_pair(gen_test_system::detail::working_set& ws, int i, int j, double v);
void other_build(gen_test_system::detail::working_set& ws);
void not_a_number(gen_test_system::detail::working_set& ws);
void indefinite(gen_test_system::detail::working_set& ws);

// x + t v with v along the eigenvector of the smallest eigenvalue (found by inverse iteration)
// and t such that the scaled residual is about 8: M (t v) is tiny, so the residual passes while
// the error is as large as the conditioning lets it be.
std::vector<double> inaccurate_answer(const gen_test_system::detail::linear_system& s,
                                      const gen_test_system::detail::system_check& check);

// Whether bytes that a terminal acts on are in `text`, other than the line feeds that end lines.
bool has_raw_control_bytes(const std::string& text, bool lines = false);

// The system of `order` as the public interface makes it on `threads`; the test fails where it
// is refused.
gen_test_system::test_system made(int order, int threads = 0);
// Whether `a` and `b` hold the same values, bit for bit.
bool same_values(const std::vector<double>& a, const std::vector<double>& b);
// What a child that made a call and found what was expected exits with; 0 is what XERBLA's STOP
// gives, and 134 an abort.
inline constexpr int WENT_ON = 42;

// The orders the sweep's tests run, as a list and as the command line gives them: a few small
// ones keep them quick under the sanitizers.
inline const std::vector<int> FEW_ORDERS = {100, 101, 102};
inline constexpr const char* FEW_ORDERS_LIST = "100-102";
