// A system made of options (system_options): a drawn A A^T of any seed or a chosen spectrum, a
// chosen solution, in double or in single precision. The default options' system is the one
// build_test_system makes; this makes the others, and the same bits for the default too.
#pragma once

#include <string>

#include "gen_test_system/gen_test_system.h"
#include "test_system.h"

namespace gen_test_system::detail {

// The largest condition asked for that keeps the stored M positive definite in every mode: in
// double; and in single, where each entry of M is rounded to float32 once M is formed.
inline constexpr double MAX_CONDITION = 1e15;
inline constexpr double MAX_SINGLE_CONDITION = 1e7;

// Why a system of `order` cannot be made of `options`, in the words of a message; empty if it can.
std::string options_refusal(int order, const system_options& options);

// Fills ws's m, x and b for an order from 1 to MAX_ORDER that options_refusal accepts, on up to
// `threads` threads (0: every CPU).
void build_system_of_options(working_set& ws, int n, const system_options& options,
                             int threads = 0);

}  // namespace gen_test_system::detail
