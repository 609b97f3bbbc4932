// What the public interface's calls share: their failures, the orders served, and the copies
// between the caller's vectors and the stages' fixed-capacity arrays.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

#include "gen_test_system/gen_test_system.h"
#include "test_system.h"

namespace gen_test_system {

using namespace detail;

inline error failure(error::kind what, std::string message, long line = 0) {
  return {what, std::move(message), line};
}

// For a call that ran out of memory while it tried `to_do`.
inline error no_memory(const char* to_do) {
  return failure(error::kind::memory, std::string("not enough memory to ") + to_do);
}

inline bool served(int order) {
  return order <= 0 || (order >= MIN_ORDER && order <= MAX_ORDER);
}

inline error order_refused(int order) {
  return failure(error::kind::argument,
                 "the order " + std::to_string(order) + " is refused: " + order_accepted());
}

// The order served and M and b of its size.
inline error shape_refused(const test_system& s) {
  const std::size_t n = s.order > 0 ? static_cast<std::size_t>(s.order) : 0;
  if (!served(s.order)) return order_refused(s.order);
  if (s.m.size() != n * n || s.b.size() != n)
    return failure(error::kind::argument, "the system's M or b does not have the order's size");
  return {};
}

// The leading order x order block of m and the first order entries of x and b.
inline void copy_out(const linear_system& s, test_system& out) {
  out.order = s.order;
  const std::size_t count = s.order > 0 ? static_cast<std::size_t>(s.order) : 0;
  out.m.resize(count * count);
  for (std::size_t i = 0; i < count; ++i)
    std::copy(s.m[i], s.m[i] + count, out.m.begin() + static_cast<std::ptrdiff_t>(i * count));
  out.b.assign(s.b, s.b + count);
  out.x.assign(s.x, s.x + count);
}

inline void copy_in(const test_system& s, linear_system& out) {
  out.order = s.order;
  for (int i = 0; i < s.order; ++i)
    for (int j = 0; j < s.order; ++j) out.m[i][j] = s.at(i, j);
  std::copy(s.b.begin(), s.b.end(), out.b);
  std::copy(s.x.begin(), s.x.end(), out.x);
}

}  // namespace gen_test_system
