// ln x: x = m 2^e with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(s) for s = (m - 1) / (m + 1),
// |s| < 0.172, by its series to s^25. e^y: y = k ln 2 + r with k the nearest whole number, |r| <=
// ln 2 / 2, e^r by its Taylor series to r^16 in Horner's form, then scaled by 2^k.
#include "own_arithmetic.h"

#include <cmath>

namespace gen_test_system::detail {

namespace {

constexpr double LN2 = 0.6931471805599453;
constexpr double SQRT_HALF = 0.7071067811865476;
constexpr int LOG_TERMS = 12;  // the series' last term is s^(2 LOG_TERMS + 1)
constexpr int EXP_TERMS = 16;  // the series' last term is r^EXP_TERMS / EXP_TERMS!

}  // namespace

double own_log(double x) {
  int e = 0;
  double m = std::frexp(x, &e);  // exact: m in [1/2, 1)
  if (m < SQRT_HALF) {
    m = m * 2.0;
    e = e - 1;
  }
  const double s = (m - 1.0) / (m + 1.0);
  const double z = s * s;
  // 1 + z/3 + z^2/5 + ..., from the last term in.
  double p = 1.0 / (2.0 * LOG_TERMS + 1.0);
  for (int k = LOG_TERMS - 1; k >= 0; --k) p = p * z + 1.0 / (2.0 * k + 1.0);
  return static_cast<double>(e) * LN2 + (2.0 * s) * p;
}

double own_exp(double y) {
  const double k = std::floor(y / LN2 + 0.5);  // floor is exact
  const double r = y - k * LN2;
  // 1 + r (1 + r/2 (1 + r/3 (...))), from the last term in.
  double p = 1.0;
  for (int j = EXP_TERMS; j >= 1; --j) p = 1.0 + (r / j) * p;
  return std::ldexp(p, static_cast<int>(k));  // exact: no result here is subnormal
}

double own_negative_power(double log_x, double t) {
  return own_exp(-(t * log_x));
}

}  // namespace gen_test_system::detail
