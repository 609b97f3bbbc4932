// check_test_system: proves a system file intact and scores a solver's answer against it. This
// file only reads the command line and the inputs and prints; the judging is in system_check.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "system_check.h"

namespace {

// Also the status of a valid file whose solution fails or cannot be parsed; 2 is for what keeps
// the program from judging, from a bad command line to an unreadable file or too little memory.
constexpr int EXIT_INVALID = 1;
constexpr int EXIT_USAGE = 2;
// Far above the largest system file (about 17.7 MB), so that a larger input is refused, not held.
constexpr std::size_t MAX_INPUT_BYTES = 64 << 20;
// First buffer size for an input that tells no size; read_to_end doubles it as the input fills it.
constexpr std::size_t FIRST_READ_BYTES = 64 << 10;
constexpr const char* STANDARD_INPUT = "-";

// Every line of the report. Those of a score take a prefix: "" for the solution, "reference "
// for the reference solve.
constexpr const char* ORDER_LINE_TEXT = "order: %d\n";
constexpr const char* NORMS_TEXT = "norm of M: %.6e\nnorm of b: %.6e\n";
constexpr const char* CONDITION_TEXT = "condition number: %.6e\n";
constexpr const char* VALID_TEXT = "valid\n";
constexpr const char* INVALID_TEXT = "invalid: line %ld: %s\n";
constexpr const char* SAME_BUILD_TEXT = "byte for byte what this build writes\n";
constexpr const char* OTHER_BUILD_TEXT =
    "differs from what this build writes from line %ld on (another platform's rand?)\n";
constexpr const char* ERRORS_TEXT = "%slargest error: %.6e\n%srelative error: %.6e\n";
constexpr const char* RESIDUAL_TEXT = "%sscaled residual: %.6g %s\n";
constexpr const char* RATIO_TEXT = "%sforward error ratio: %.6g %s\n";
constexpr const char* VERDICT_TEXT = "verdict: %s\n";
constexpr const char* REFERENCE_PREFIX = "reference ";

// Goes through printf, which puts the two thresholds in place of the %g, so a literal percent sign
// added here would have to be doubled.
constexpr const char* USAGE_TEXT =
    "usage: check_test_system [--strict] [--reference] [--] SYSTEM_FILE [SOLUTION_FILE]\n"
    "       check_test_system -h | --help | --version\n"
    "\n"
    "Checks that SYSTEM_FILE is a system file as gen_test_system writes it: every record in its\n"
    "place and layout, every entry finite, M symmetric bit for bit and positive definite (it has\n"
    "a Cholesky factorization), and b equal to M * x for the known x, summed in the generator's\n"
    "order. Prints the order, the norms of M and b, the condition number kappa_1(M), and "
    "\"valid\"\n"
    "or the first line at fault; then whether the file is byte for byte what this build writes.\n"
    "\n"
    "With SOLUTION_FILE (n values, or n lines \"i value\"), also prints the largest and the\n"
    "relative error against the known x, the scaled residual\n"
    "||M x - b|| / (eps (||M|| ||x|| + ||b||) n), PASSED below %g, and the forward error ratio\n"
    "||x - x_known||_1 / (||x_known||_1 kappa_1(M) eps), PASSED below %g, with eps = 2^-53.\n"
    "The verdict is PASSED only when both pass.\n"
    "\n"
    "Either file may be -, standard input (not both); -- ends the options.\n"
    "  --strict     the file is valid only if it is byte for byte what this build writes\n"
    "  --reference  also score the solution of a Cholesky solve (\"reference\" lines)\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Exit status: 0 valid (and PASSED), 1 not a valid system file, a FAILED solution or one\n"
    "that cannot be read as n values, 2 a usage error, a file that cannot be read, or too little\n"
    "memory.\n";

int fail(int status, const std::string& why) {
  // Whatever the report printed comes first where both streams go to one place.
  std::fflush(stdout);
  std::fprintf(stderr, "check_test_system: %s\n", why.c_str());
  return status;
}

int fail_usage(const std::string& why) {
  return fail(EXIT_USAGE, why + "\nTry 'check_test_system --help'.");
}

// The paths point into argv and are not owned.
struct command_line {
  bool strict = false;
  bool reference = false;
  const char* system_path = nullptr;
  const char* solution_path = nullptr;  // none when only the file is checked
};

// These values must stay apart from 'h' and from the '?' that getopt_long returns for an unknown
// option, as all of them meet in one switch.
enum option_code { STRICT = 1, REFERENCE, VERSION };

// Fills `line`; returns -1 to go on, otherwise the exit status.
int parse_command_line(int argc, char** argv, command_line& line) {
  static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, VERSION},
                                   {"strict", no_argument, nullptr, STRICT},
                                   {"reference", no_argument, nullptr, REFERENCE},
                                   {nullptr, 0, nullptr, 0}};
  opterr = 0;  // the messages below carry the program's prefix
  // Options are handled in the order given: --help or --version returns at once and what follows
  // is not looked at, while an unknown option ahead of them is a usage error.
  for (int code; (code = getopt_long(argc, argv, "h", options, nullptr)) != -1;) {
    switch (code) {
      case 'h':
        std::printf(USAGE_TEXT, RESIDUAL_THRESHOLD, FORWARD_ERROR_THRESHOLD);
        return 0;
      case VERSION:
        std::printf("check_test_system %s\n", GEN_TEST_SYSTEM_VERSION);
        return 0;
      case STRICT:
        line.strict = true;
        break;
      case REFERENCE:
        line.reference = true;
        break;
      default: {
        const std::string given = optopt != 0 && argv[optind - 1][1] != '-'
                                      ? std::string("-") + static_cast<char>(optopt)
                                      : argv[optind - 1];
        return fail_usage("unknown option '" + escaped(given) + "'");
      }
    }
  }
  // optind is now the index of the first operand: for `check_test_system --strict a b` argc is 4
  // and optind 2, which leaves 2 operands.
  const int operands = argc - optind;
  if (operands < 1 || operands > 2)
    return fail_usage(operands < 1 ? "a system file is needed" : "too many operands");
  line.system_path = argv[optind];
  line.solution_path = operands == 2 ? argv[optind + 1] : nullptr;
  // A second read of standard input would find it already at its end, so two - operands are
  // refused before anything is read.
  if (line.solution_path != nullptr && std::string_view(line.system_path) == STANDARD_INPUT &&
      std::string_view(line.solution_path) == STANDARD_INPUT)
    return fail_usage("standard input can be only one of the two files");
  return -1;
}

std::string shown_name(const char* path) {
  return std::string_view(path) == STANDARD_INPUT ? "standard input" : "'" + escaped(path) + "'";
}

// Reads all of `fd` into `text`, up to MAX_INPUT_BYTES. Pipes, FIFOs and /proc files do not tell
// their size beforehand, so every input is read to its end; a regular file's size only saves
// the growing. Returns an empty string or why the input cannot be had.
std::string read_to_end(int fd, const char* path, std::string& text) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return "cannot read " + shown_name(path) + ": " + std::strerror(errno);
  if (S_ISDIR(info.st_mode))
    return "cannot read " + shown_name(path) + ": " + std::strerror(EISDIR);
  // A /proc file is regular but reports size 0, so 0 counts as unknown and takes the growing path.
  const bool sized = S_ISREG(info.st_mode) && info.st_size > 0;
  if (sized && static_cast<std::size_t>(info.st_size) > MAX_INPUT_BYTES)
    return shown_name(path) + " is larger than any system file";
  // One byte more than the size, so that a file read whole shows its end at once.
  text.resize(sized ? info.st_size + 1 : FIRST_READ_BYTES);
  // The first `have` bytes of `text` are input; the rest is room for the next read.
  std::size_t have = 0;
  for (;;) {
    // Room is made before each read, because a read of 0 bytes returns 0 and would pass for the
    // end. An unsized input gets 65536 bytes, then 131072, and so on to 67108864; the last step
    // adds a single byte, and an input that fills that one too is over the limit.
    if (have == text.size()) {
      if (have > MAX_INPUT_BYTES) return shown_name(path) + " is larger than any system file";
      text.resize(std::min(2 * have, MAX_INPUT_BYTES + 1));
    }
    // A pipe may return fewer bytes than asked, so a short read is not the end; only 0 is. A
    // regular file of 1000 bytes gets 1001 bytes of room: one read returns 1000 and the next 0,
    // with no growing.
    const ssize_t got = read(fd, text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return "cannot read " + shown_name(path) + ": " + std::strerror(errno);
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  // Cuts off the unused room, whose zero bytes would otherwise reach the parser as input.
  text.resize(have);
  return {};
}

// Returns an empty string or the reason for the failure. Only a descriptor opened here is closed,
// and its reason is built from errno before close can change that.
std::string read_input(const char* path, std::string& text) {
  if (std::string_view(path) == STANDARD_INPUT) return read_to_end(STDIN_FILENO, path, text);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + shown_name(path) + ": " + std::strerror(errno);
  std::string why = read_to_end(fd, path, text);
  close(fd);
  return why;
}

// Prints what the check has to show even for an invalid file: the order if it was read, and norms
// and condition number where they are above 0, all ahead of the line at fault.
void print_check(const system_check& check) {
  if (check.order_read) std::printf(ORDER_LINE_TEXT, check.order);
  if (check.m_norm > 0.0) std::printf(NORMS_TEXT, check.m_norm, check.b_norm);
  if (check.condition > 0.0) std::printf(CONDITION_TEXT, check.condition);
  if (!check.valid) {
    std::printf(INVALID_TEXT, check.fault_line, check.fault.c_str());
    return;
  }
  std::fputs(VALID_TEXT, stdout);
  // A valid system whose order is 0 or less ends at "valid", without the line that compares it
  // with this build.
  if (check.order <= 0) return;
  if (check.same_as_this_build)
    std::fputs(SAME_BUILD_TEXT, stdout);
  else
    std::printf(OTHER_BUILD_TEXT, check.first_difference_line);
}

const char* mark(bool passed) {
  return passed ? "PASSED" : "FAILED";
}

void print_score(const solution_score& score, const char* prefix) {
  std::printf(ERRORS_TEXT, prefix, score.max_error, prefix, score.relative_error);
  std::printf(RESIDUAL_TEXT, prefix, score.scaled_residual, mark(score.residual_passed));
  std::printf(RATIO_TEXT, prefix, score.forward_error_ratio, mark(score.forward_error_passed));
}

// The two middle branches name the one test that failed, the last names both. Its text takes at
// most 103 characters with both thresholds printed by %g, so 128 bytes hold it.
void print_verdict(const solution_score& score) {
  char why[128];
  if (score.passed())
    std::snprintf(why, sizeof why, "PASSED");
  else if (score.residual_passed)
    std::snprintf(why, sizeof why, "FAILED: the forward error ratio is not below %g",
                  FORWARD_ERROR_THRESHOLD);
  else if (score.forward_error_passed)
    std::snprintf(why, sizeof why, "FAILED: the scaled residual is not below %g",
                  RESIDUAL_THRESHOLD);
  else
    std::snprintf(why, sizeof why,
                  "FAILED: the scaled residual is not below %g, the forward error ratio not "
                  "below %g",
                  RESIDUAL_THRESHOLD, FORWARD_ERROR_THRESHOLD);
  std::printf(VERDICT_TEXT, why);
}

// Both inputs are read in full before anything is judged, so an unreadable solution file ends with
// status 2 and no report, even beside a valid system. The check then fills `system` and the
// figures that scoring uses, so no score is computed unless check.valid holds.
int run(int argc, char** argv) {
  command_line line;
  if (const int status = parse_command_line(argc, argv, line); status >= 0) return status;
  std::string system_text, solution_text;
  if (std::string why = read_input(line.system_path, system_text); !why.empty())
    return fail(EXIT_USAGE, why);
  if (line.solution_path != nullptr)
    if (std::string why = read_input(line.solution_path, solution_text); !why.empty())
      return fail(EXIT_USAGE, why);

  const auto system = std::make_unique<linear_system>();
  const system_check check = check_system_text(system_text, *system, {line.strict});
  print_check(check);
  if (!check.valid) return EXIT_INVALID;
  // Printed for comparison: the reference score changes neither the verdict nor the exit status.
  if (line.reference && check.order > 0) {
    vector x_reference;
    reference_solution(*system, x_reference);
    print_score(score_solution(*system, check, x_reference), REFERENCE_PREFIX);
  }
  if (line.solution_path == nullptr) return 0;
  if (check.order <= 0) return fail(EXIT_INVALID, "an order of 0 or less has no solution to score");
  vector x_hat;
  // x_hat is uninitialized until read_solution accepts the text, so scoring has to come after this
  // test.
  if (std::string why = read_solution(solution_text, check.order, x_hat); !why.empty())
    return fail(EXIT_INVALID, shown_name(line.solution_path) + ": " + why);
  const solution_score score = score_solution(*system, check, x_hat);
  print_score(score, "");
  print_verdict(score);
  return score.passed() ? 0 : EXIT_INVALID;
}

}  // namespace

// Unwinding has released run()'s texts and system by the time the handler builds its message.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    return fail(EXIT_USAGE, "not enough memory to check the file");
  }
}
