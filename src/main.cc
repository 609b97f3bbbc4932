// gen_test_system: asks for the order and a file name, builds M = A * A^T and b = M * x with a
// known x, and writes the system file.
#include <cstdio>
#include <string>

#include "dialogue.h"
#include "test_system.h"

namespace {

constexpr int EXIT_REFUSED_ANSWER = 1;
constexpr int EXIT_FILE_FAILED = 2;

// About 7.5 MiB; static storage reserves it once for the run, whatever the order.
working_set ws;

int fail(int status, const std::string& why) {
  std::fprintf(stderr, "gen_test_system: %s\n", why.c_str());
  return status;
}

}  // namespace

int main() {
  std::printf("\nn= ");
  int n = 0;
  if (std::string why = read_order(stdin, n); !why.empty()) return fail(EXIT_REFUSED_ANSWER, why);
  std::printf("\nOutput file name= ");
  if (std::string why = read_name(stdin, ws.name, sizeof ws.name); !why.empty())
    return fail(EXIT_REFUSED_ANSWER, why);
  build_test_system(ws, n);
  if (std::string why = write_system_file(ws.name, n, ws.m, ws.b); !why.empty())
    return fail(EXIT_FILE_FAILED, why);
  return 0;
}
