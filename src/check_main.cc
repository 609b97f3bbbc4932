// check_test_system: proves a system file intact and scores a solver's answer against it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "system_check.h"

namespace {

constexpr int EXIT_INVALID = 1;
constexpr int EXIT_USAGE = 2;
// Far above the largest system file (about 17.7 MB), so that any larger file is refused unread.
constexpr off_t MAX_FILE_BYTES = 64 << 20;

constexpr const char* USAGE =
    "usage: check_test_system SYSTEM_FILE [SOLUTION_FILE]\n"
    "\n"
    "Checks that SYSTEM_FILE is a system file as gen_test_system writes it: every record in its\n"
    "place and layout, M symmetric bit for bit with a non-negative diagonal, and b equal to M * x\n"
    "for the known x, summed in the generator's order. Prints the order, the infinity norms of M\n"
    "and b, and \"valid\" or the first line at fault; then whether the file is byte for byte what\n"
    "this build writes for that order.\n"
    "\n"
    "With SOLUTION_FILE (n values, or n lines \"i value\"), also prints the largest and the "
    "relative\n"
    "error against the known x and the scaled residual ||M x - b|| / (eps (||M|| ||x|| + ||b||) "
    "n),\n"
    "PASSED below 16.\n"
    "\n"
    "Exit status: 0 valid (and PASSED), 1 not a valid system file, a FAILED solution or one with\n"
    "the wrong number of values, 2 a usage error or a file that cannot be read.\n";

int fail(int status, const std::string& why) {
  std::fprintf(stderr, "check_test_system: %s\n", why.c_str());
  return status;
}

// The whole of a file, or why it cannot be had.
std::string read_whole(const char* path, std::string& text) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return std::string("cannot open '") + path + "': " + std::strerror(errno);
  struct stat info {};
  std::string why;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    why = std::string("cannot read '") + path +
          "': " + std::strerror(S_ISDIR(info.st_mode) ? EISDIR : errno);
  } else if (info.st_size > MAX_FILE_BYTES) {
    why = std::string("'") + path + "' is larger than any system file";
  } else {
    text.resize(info.st_size);
    std::size_t have = 0;
    while (have < text.size()) {
      const ssize_t got = read(fd, text.data() + have, text.size() - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += got;
    }
    if (have != text.size())
      why = std::string("cannot read '") + path + "': " + std::strerror(errno ? errno : EIO);
  }
  close(fd);
  return why;
}

void print_check(const system_check& check) {
  if (check.order_read) std::printf("order: %d\n", check.order);
  if (!check.valid) {
    std::printf("invalid: line %ld: %s\n", check.fault_line, check.fault.c_str());
    return;
  }
  if (check.order <= 0) {
    std::printf("valid\n");
    return;
  }
  std::printf("norm of M: %.6e\nnorm of b: %.6e\nvalid\n", check.m_norm, check.b_norm);
  if (check.same_as_this_build)
    std::printf("byte for byte what this build writes\n");
  else
    std::printf("differs from what this build writes from line %ld on (another platform's rand?)\n",
                check.first_difference_line);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("check_test_system %s\n", GEN_TEST_SYSTEM_VERSION);
    return 0;
  }
  if (argc < 2 || argc > 3 || argv[1][0] == '-' || (argc == 3 && argv[2][0] == '-'))
    return fail(EXIT_USAGE, "usage: check_test_system SYSTEM_FILE [SOLUTION_FILE]; see --help");
  std::string system_text, solution_text;
  if (std::string why = read_whole(argv[1], system_text); !why.empty())
    return fail(EXIT_USAGE, why);
  if (argc == 3)
    if (std::string why = read_whole(argv[2], solution_text); !why.empty())
      return fail(EXIT_USAGE, why);

  const auto file = std::make_unique<working_set>();
  const auto rebuilt = std::make_unique<working_set>();
  const system_check check = check_system_text(system_text, *file, *rebuilt);
  print_check(check);
  if (!check.valid) return EXIT_INVALID;
  if (argc == 2) return 0;
  if (check.order <= 0) return fail(EXIT_INVALID, "an order of 0 or less has no solution to score");
  vector x_hat;
  if (std::string why = read_solution(solution_text, check.order, x_hat); !why.empty())
    return fail(EXIT_INVALID, std::string("'") + argv[2] + "': " + why);
  const solution_score score = score_solution(*file, check, x_hat);
  std::printf("largest error: %.6e\nrelative error: %.6e\nscaled residual: %.6g %s\n",
              score.max_error, score.relative_error, score.scaled_residual,
              score.passed ? "PASSED" : "FAILED");
  return score.passed ? 0 : EXIT_INVALID;
}
