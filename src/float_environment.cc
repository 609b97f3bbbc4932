// The control register of each processor: MXCSR on x86-64 (the x87 unit does none of the
// arithmetic), FPCR on arm64. Only the rounding and flush-to-zero fields are changed; exception
// masks and flags stay the caller's.
#include "float_environment.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace gen_test_system::detail {

namespace {

#if defined(__x86_64__)
// Bits 13-14 rounding (00: to nearest), bit 15 flush to zero, bit 6 denormals are zero.
constexpr std::uint64_t CHANGED = (3u << 13) | (1u << 15) | (1u << 6);
std::uint64_t read_control() {
  return _mm_getcsr();
}
void write_control(std::uint64_t value) {
  _mm_setcsr(static_cast<unsigned>(value));
}
#elif defined(__aarch64__)
// Bits 22-23 rounding (00: to nearest), bit 24 flush to zero, bit 19 the same for half precision.
constexpr std::uint64_t CHANGED = (3ull << 22) | (1ull << 24) | (1ull << 19);
std::uint64_t read_control() {
  std::uint64_t value;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(value));
  return value;
}
void write_control(std::uint64_t value) {
  __asm__ __volatile__("msr fpcr, %0" : : "r"(value));
}
#else
// Elsewhere the environment is taken as the C runtime starts it.
constexpr std::uint64_t CHANGED = 0;
std::uint64_t read_control() {
  return 0;
}
void write_control(std::uint64_t) {}
#endif

}  // namespace

float_environment::float_environment() : saved_(read_control()) {
  if ((saved_ & CHANGED) != 0) write_control(saved_ & ~CHANGED);
}

float_environment::~float_environment() {
  if ((saved_ & CHANGED) != 0) write_control(saved_);
}

}  // namespace gen_test_system::detail
