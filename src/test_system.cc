// Construction of the test system. Every digit of the system file is fixed here: the order of
// the draws, the single-precision step of the mapping, and the ascending order of every sum.
#include "test_system.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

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
  // Where the kernel cannot, the pages are of the usual size. Either way each comes as it is first
  // touched, by the thread that fills it: the factor's by the draws, at once, and no page of a
  // small order's rows waits for the rest of the capacity.
  madvise(aligned, bytes, MADV_HUGEPAGE);
  ws_ = new (aligned) working_set;
}

reserved_working_set::~reserved_working_set() {
  if (mapping_ != nullptr) munmap(mapping_, mapping_bytes_);
}

void fill_solution(vector& x, int n) {
  const int period = n / SOLUTION_PERIOD_UNIT;
  for (int i = 0; i < n; ++i) x[i] = i % period + 1;
}

namespace {

// b[i] for first <= i < last, each the ascending j-sum of x[j] * entry(i, j). The sums of all i
// advance together, one j at a time, each still in ascending order, which lets the compiler keep
// several entries of b in one vector.
template <typename Entry>
void sum_rhs_rows(const double* x, double* b, int n, int first, int last, Entry entry) {
  for (int i = first; i < last; ++i) b[i] = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = first; i < last; ++i) b[i] = b[i] + x[j] * entry(i, j);
}

}  // namespace

// Since m[i][j] and m[j][i] are one value, row j of m serves as column j, read along its length.
void form_rhs_rows(matrix_rows m, const double* x, double* b, int n, int first, int last) {
  sum_rhs_rows(x, b, n, first, last, [&](int i, int j) { return m[j][i]; });
}

void form_rhs_along_rows(matrix_rows m, const double* x, double* b, int n, int first, int last) {
  sum_rhs_rows(x, b, n, first, last, [&](int i, int j) { return m[i][j]; });
}

void form_rhs(matrix_rows m, const double* x, double* b, int n) {
  form_rhs_rows(m, x, b, n, 0, n);
}

}  // namespace gen_test_system::detail
