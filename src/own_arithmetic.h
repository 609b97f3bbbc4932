// The logarithm and the exponential a spectrum needs, as fixed sequences of IEEE additions,
// subtractions, multiplications and divisions, each rounded on its own, and scalings by powers of
// two, which are exact: the same bits on every platform, where the C library's log and exp differ.
// gen_test_system(1) gives each step, for an implementation of its own to match.
#pragma once

namespace gen_test_system::detail {

// ln x for a finite x >= 1.
double own_log(double x);
// e^y for -700 <= y <= 0.
double own_exp(double y);
// x^(-t) = e^(-t ln x) for x >= 1 and 0 <= t <= 1, with ln x given as `log_x`.
double own_negative_power(double log_x, double t);

}  // namespace gen_test_system::detail
