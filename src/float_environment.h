// The floating-point environment the system's arithmetic is defined in: round to nearest, ties to
// even, with subnormal numbers kept as they are, whatever a host process may have set.
#pragma once

#include <cstdint>

namespace gen_test_system::detail {

// Sets that environment on this thread for its lifetime and gives the one found back at the end.
// Each thread has its own, so every thread that does the system's arithmetic holds one.
class float_environment {
 public:
  float_environment();
  ~float_environment();
  float_environment(const float_environment&) = delete;
  float_environment& operator=(const float_environment&) = delete;

 private:
  std::uint64_t saved_;
};

}  // namespace gen_test_system::detail
