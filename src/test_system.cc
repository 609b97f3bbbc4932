// Construction of the test system. Every digit of the system file is fixed here: the order of
// the draws, the single-precision step of the mapping, and the ascending order of every sum.
#include "test_system.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <system_error>
#include <thread>

#include "parallel.h"

namespace gen_test_system::detail {

namespace {

constexpr int SOLUTION_PERIOD_UNIT = 100;
constexpr std::size_t HUGE_PAGE = 2 << 20;

std::size_t round_up(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

reserved_working_set::reserved_working_set() {
  // A huge page must start at a multiple of its size: one more is reserved to find that start.
  const std::size_t bytes = round_up(sizeof(working_set), HUGE_PAGE);
  void* const memory = mmap(nullptr, bytes + HUGE_PAGE, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) return;
  mapping_ = memory;
  mapping_bytes_ = bytes + HUGE_PAGE;
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  void* const aligned = static_cast<char*>(memory) + (round_up(address, HUGE_PAGE) - address);
  // Where the kernel cannot do these, the pages simply come as they are touched.
  madvise(aligned, bytes, MADV_HUGEPAGE);
  // Bringing pages in holds the process's memory map, which starting a thread needs as well: the
  // helper threads are started first, and the pages come one huge page at a time.
  const auto populate = [aligned, bytes] {
    for (std::size_t done = 0; done < bytes; done += HUGE_PAGE)
      madvise(static_cast<char*>(aligned) + done, HUGE_PAGE, MADV_POPULATE_WRITE);
  };
  if (const int cpus = available_cpus(); cpus > 1) {
    start_helper_threads(cpus - 1);
    try {
      populating_ = std::thread(populate);
    } catch (const std::system_error&) {
    }
  }
  if (!populating_.joinable()) populate();
  ws_ = new (aligned) working_set;
}

// The pages must all be in before the memory goes: the thread bringing them in would otherwise
// fault in whatever mapping came to take its place.
reserved_working_set::~reserved_working_set() {
  if (populating_.joinable()) populating_.join();
  if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
}

void fill_solution(vector& x, int n) {
  const int period = n / SOLUTION_PERIOD_UNIT;
  for (int i = 0; i < n; ++i) x[i] = i % period + 1;
}

// Since m[i][j] and m[j][i] are one value, row j of m serves as column j: the sums of all i advance
// together, one j at a time, each still in ascending order, which lets the compiler keep several
// entries of b in one vector.
void form_rhs_rows(matrix_rows m, const double* x, double* b, int n, int first, int last) {
  for (int i = first; i < last; ++i) b[i] = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = first; i < last; ++i) b[i] = b[i] + x[j] * m[j][i];
}

void form_rhs(matrix_rows m, const double* x, double* b, int n) {
  form_rhs_rows(m, x, b, n, 0, n);
}

}  // namespace gen_test_system::detail
