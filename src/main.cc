// gen_test_system: asks for the order and a file name, builds M = A * A^T and b = M * x with a
// known x, and writes the system file.
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "dialogue.h"
#include "parallel.h"
#include "test_system.h"

namespace {

constexpr int EXIT_REFUSED_ANSWER = 1;
constexpr int EXIT_FILE_FAILED = 2;
constexpr int EXIT_NO_MEMORY = 3;

// About 7.5 MiB, reserved once for the run whatever the order, with its pages brought in at once:
// faulting them one at a time from the tile threads contends on the page tables. With a CPU to
// spare a thread of its own brings them in while A is drawn; on a single CPU that thread would
// only take turns with the draws, so the pages come with the reservation.
working_set* reserve_working_set() {
  const bool spare_cpu = available_cpus() > 1;
  void* memory = mmap(nullptr, sizeof(working_set), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | (spare_cpu ? 0 : MAP_POPULATE), -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  if (spare_cpu) {
    try {
      // Where the kernel cannot do this, the pages simply come as they are touched; the memory
      // lives as long as the process, so the thread may end whenever it is done.
      std::thread([memory] { madvise(memory, sizeof(working_set), MADV_POPULATE_WRITE); }).detach();
    } catch (const std::system_error&) {
    }
  }
  return new (memory) working_set;
}

int fail(int status, const std::string& why) {
  std::fprintf(stderr, "gen_test_system: %s\n", why.c_str());
  return status;
}

}  // namespace

int main() {
  working_set* const reserved = reserve_working_set();
  if (reserved == nullptr)
    return fail(EXIT_NO_MEMORY,
                std::string("cannot reserve the working set: ") + std::strerror(errno));
  working_set& ws = *reserved;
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
