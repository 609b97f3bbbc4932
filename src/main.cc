// gen_test_system: asks for the order and a file name, builds M = A * A^T and b = M * x with a
// known x, and writes the system file.
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "dialogue.h"
#include "test_system.h"

namespace {

constexpr int EXIT_REFUSED_ANSWER = 1;
constexpr int EXIT_FILE_FAILED = 2;
constexpr int EXIT_NO_MEMORY = 3;

int fail(int status, const std::string& why) {
  std::fprintf(stderr, "gen_test_system: %s\n", why.c_str());
  return status;
}

}  // namespace

int main() {
  // About 7.5 MiB, reserved once for the run whatever the order, with every page present from
  // the start: faulting them in one at a time from many threads contends on the page tables.
  void* memory = mmap(nullptr, sizeof(working_set), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (memory == MAP_FAILED)
    return fail(EXIT_NO_MEMORY,
                std::string("cannot reserve the working set: ") + std::strerror(errno));
  working_set& ws = *new (memory) working_set;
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
