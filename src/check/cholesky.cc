// LAPACK is called through its Fortran symbols, declared here: they are what every LAPACK build
// exports, while a C header for them is an extra package that a machine may lack. Fortran passes
// every argument by address and the length of each character argument after the others.
//
// Which LAPACK runs is the loader's choice (Debian's alternatives, LD_LIBRARY_PATH), so what one
// implementation needs is found at run time. OpenBLAS hands each call a working buffer that it
// maps on first need and retries without end when the address space is short (its issue 5289),
// and its threads do the same for theirs: a call is kept to the calling thread, which has all the
// parallelism an order of at most 700 can use, and is made only once the buffer is known to fit.
#include "cholesky.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace gen_test_system::detail {

extern "C" {
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info,
             std::size_t uplo_length);
void dpocon_(const char* uplo, const int* n, const double* a, const int* lda, const double* anorm,
             double* rcond, double* work, int* iwork, int* info, std::size_t uplo_length);
void dpotrs_(const char* uplo, const int* n, const int* nrhs, const double* a, const int* lda,
             double* b, const int* ldb, int* info, std::size_t uplo_length);
}

namespace {

constexpr char LOWER = 'L';

// What OpenBLAS 0.3 maps for the buffer of each thread that calls it: 128 MiB and two pages, with
// a page or two more taken while it runs.
constexpr std::size_t OPENBLAS_BUFFER_BYTES = (128 << 20) + (1 << 20);

using thread_count_getter = int (*)();
using thread_count_setter = void (*)(int);

// OpenBLAS's own calls, where OpenBLAS is the LAPACK loaded; null elsewhere.
struct openblas_controls {
  thread_count_getter get_threads = nullptr;
  thread_count_setter set_threads = nullptr;
};

const openblas_controls& openblas() {
  static const openblas_controls controls = [] {
    openblas_controls c;
    c.get_threads =
        reinterpret_cast<thread_count_getter>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
    c.set_threads =
        reinterpret_cast<thread_count_setter>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
    if (c.get_threads == nullptr || c.set_threads == nullptr) c = {};
    return c;
  }();
  return controls;
}

// Whether `bytes` of address space can be had now: mapped without being touched, and given back.
bool address_space_available(std::size_t bytes) {
  void* probe = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return false;
  munmap(probe, bytes);
  return true;
}

// OpenBLAS's thread count is the process's, and the digits of a factor depend on it: each of
// this library's calls runs on one thread, its calls on other threads at the same time too. The
// first call to begin sets the count to 1 and the last to end gives the caller's count back, under
// one lock, so that no call can give it back while another runs: every figure is the same on
// every call, whatever runs beside it.
class one_openblas_thread {
 public:
  void enter(const openblas_controls& controls) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (calls_++ > 0) return;
    threads_before_ = controls.get_threads();
    if (threads_before_ > 1) controls.set_threads(1);
  }
  void leave(const openblas_controls& controls) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (--calls_ == 0 && threads_before_ > 1) controls.set_threads(threads_before_);
  }

 private:
  std::mutex lock_;
  int calls_ = 0;
  int threads_before_ = 0;
};

one_openblas_thread& calls_in_flight() {
  static one_openblas_thread calls;
  return calls;
}

// For the length of one LAPACK call: OpenBLAS on the calling thread alone, and the call refused
// as out of memory where the buffer it maps for this thread would not fit. A thread keeps its
// buffer once it has one, so the room is asked for once.
class lapack_call {
 public:
  lapack_call() {
    const openblas_controls& controls = openblas();
    if (controls.set_threads == nullptr) return;
    thread_local bool has_buffer = false;
    if (!has_buffer && !address_space_available(OPENBLAS_BUFFER_BYTES)) throw std::bad_alloc();
    has_buffer = true;
    calls_in_flight().enter(controls);
    entered_ = true;
  }
  ~lapack_call() {
    if (entered_) calls_in_flight().leave(openblas());
  }
  lapack_call(const lapack_call&) = delete;
  lapack_call& operator=(const lapack_call&) = delete;

 private:
  bool entered_ = false;
};

}  // namespace

void lapack_buffer::resize(std::size_t count) {
  // aligned_alloc takes a whole number of alignments.
  const std::size_t bytes = (count * sizeof(double) + ALIGNMENT - 1) / ALIGNMENT * ALIGNMENT;
  values_.reset(static_cast<double*>(std::aligned_alloc(ALIGNMENT, std::max(bytes, ALIGNMENT))));
  if (values_ == nullptr) throw std::bad_alloc();
}

int factor_cholesky(matrix_rows m, int n, cholesky_factor& factor) {
  factor.n = n;
  factor.l.resize(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i) std::copy(m[i], m[i] + n, factor.l.data() + static_cast<long>(i) * n);
  int info = 0;
  const lapack_call call;
  dpotrf_(&LOWER, &n, factor.l.data(), &n, &info, 1);
  // info > 0: the leading minor of order info is not positive definite; its last row is info - 1.
  return info > 0 ? info - 1 : -1;
}

double condition_estimate(const cholesky_factor& factor, double m_one_norm) {
  const int n = factor.n;
  lapack_buffer work;
  work.resize(3 * static_cast<std::size_t>(n));
  std::vector<int> iwork(n);
  double reciprocal = 0.0;
  int info = 0;
  const lapack_call call;
  dpocon_(&LOWER, &n, factor.l.data(), &n, &m_one_norm, &reciprocal, work.data(), iwork.data(),
          &info, 1);
  return reciprocal > 0.0 ? 1.0 / reciprocal : std::numeric_limits<double>::infinity();
}

void cholesky_solve(const cholesky_factor& factor, const double* b, double* x) {
  const int n = factor.n;
  const int one = 1;
  lapack_buffer solved;
  solved.resize(n);
  std::copy(b, b + n, solved.data());
  int info = 0;
  {
    const lapack_call call;
    dpotrs_(&LOWER, &n, &one, factor.l.data(), &n, solved.data(), &n, &info, 1);
  }
  std::copy(solved.data(), solved.data() + n, x);
}

}  // namespace gen_test_system::detail
