// A test system built in the memory of its own M: the factor is drawn into the rows of M it will
// become, so that a caller's buffers at full capacity are all the memory the build needs, beside
// room for about three bands' blocks in flight and the factor's last panel.
#pragma once

#include "test_system.h"

namespace gen_test_system::detail {

// For an order from MIN_ORDER to MAX_ORDER, fills the leading n x n block of m, and x and b, with
// the bits that build_test_system gives them, on up to `threads` threads (0: every CPU this
// process may use). Rows n.. of m are left as they were; past column n, rows 0 .. n - 1 may hold
// what the factor left there.
void build_test_system_in_place(matrix& m, vector& x, vector& b, int n, int threads = 0);

}  // namespace gen_test_system::detail
