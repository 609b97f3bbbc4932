// Equality of doubles as the system file needs it: bit for bit, so that -0.0 differs from +0.0
// and a NaN equals only the same NaN.
#pragma once

#include <bit>
#include <cstdint>

namespace gen_test_system::detail {

inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace gen_test_system::detail
