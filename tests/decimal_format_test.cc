// The exact formatter against the C library's "% .20e", value for value.
#include "decimal_format.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>

using namespace gen_test_system::detail;

namespace {

std::string by_library(double v) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "% .20e", v);
  return std::string(text, length);
}

std::string by_formatter(double v) {
  char text[E20_MAX_LENGTH + 8];
  return std::string(text, format_e20(text, v));
}

double from_bits(std::uint64_t bits) {
  return std::bit_cast<double>(bits);
}

void expect_same_text(double v) {
  ASSERT_EQ(by_formatter(v), by_library(v)) << std::hexfloat << v;
}

TEST(format_e20, EdgeDoubles) {
  const double cases[] = {
      0.0, -0.0, DBL_MIN, -DBL_MIN, DBL_MAX, -DBL_MAX, DBL_TRUE_MIN,
      from_bits(0x000fffffffffffffULL),  // largest subnormal
      1.0, -1.0, 10.0, 0.1, 1e20, 1e21, 1e22, 1e-12, 1e-13, 9.999999999999999e20,
      // Digits that end in an exact tie: 2^-n has n digits after the point, so 2^-21 scaled to
      // 21 digits ends in ...5 exactly, as do these odd multiples of small powers of two.
      std::ldexp(1.0, -21), std::ldexp(3.0, -22), 1.00000000000000000000005,
      0.5000000000000000000005, 123456789012345678901.0, 1234567890123456789.5,
      // Carries all the way up: 9.99...95 rounds to 1.0e+01.
      9.9999999999999999999999, 99999999999999999999.5, 0.99999999999999999999995,
      // Three-digit exponents on both sides, and the last of the two-digit ones.
      1e100, 1e-100, 1e-99, 9.5e99, 1e300, 1e-300, 1e-307, 1e-320, std::ldexp(1.0, -60),
      std::ldexp(1.0, -61), 99999999.999999999, 1e8, -5.0, 5.0, 970.024566719118865876,
      std::nextafter(1e20, 0.0), std::nextafter(1e20, 1e30), INFINITY, -INFINITY, NAN};
  for (double v : cases) expect_same_text(v);
}

TEST(format_e20, ExactTiesRoundToEven) {
  // k * 2^-31 has 31 digits after the point; with k small and odd the 22nd significant digit is
  // the last and is a 5: 2^-31 = 4.656612873077392578125e-10 keeps its even 2, while 3 * 2^-31
  // = 1.3969838619232177734375e-09 rounds its odd 7 up.
  EXPECT_EQ(by_formatter(std::ldexp(1.0, -31)), " 4.65661287307739257812e-10");
  EXPECT_EQ(by_formatter(std::ldexp(3.0, -31)), " 1.39698386192321777344e-09");
  for (int k = 1; k < 200; k += 2)
    for (int j = 29; j <= 36; ++j) expect_same_text(std::ldexp(k, -j));
}

TEST(format_e20, PowersOfTwoAndTen) {
  for (int e = -1074; e <= 1023; ++e) {
    expect_same_text(std::ldexp(1.0, e));
    expect_same_text(-std::ldexp(1.0, e));
    expect_same_text(std::nextafter(std::ldexp(1.0, e), 0.0));
  }
  for (int e = -323; e <= 308; ++e) {
    const double p = std::pow(10.0, e);
    for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, INFINITY)}) expect_same_text(v);
  }
}

TEST(format_e20, EdgesOfTheRangeFormattedByHand) {
  // Each decimal exponent of the range and one beyond at both ends, at its power of ten and a few
  // ulps either side; every power of two in between (where the estimated exponent steps); and
  // around 2^45, where the product starts to need a left shift instead of a rounding right one.
  for (int e = E20_BY_HAND_MIN_EXPONENT - 1; e <= E20_BY_HAND_MAX_EXPONENT + 2; ++e) {
    const double p = std::pow(10.0, e);
    for (int ulps = -3; ulps <= 3; ++ulps) {
      expect_same_text(from_bits(std::bit_cast<std::uint64_t>(p) + ulps));
      expect_same_text(-from_bits(std::bit_cast<std::uint64_t>(p) + ulps));
    }
  }
  for (int k = -45; k <= 70; ++k)
    for (const double f : {1.0, 1.5, 1.9999999999999998}) expect_same_text(std::ldexp(f, k));
  for (int ulps = -50; ulps <= 50; ++ulps) {
    expect_same_text(from_bits(std::bit_cast<std::uint64_t>(std::ldexp(1.0, 45)) + ulps));
    expect_same_text(from_bits(std::bit_cast<std::uint64_t>(std::ldexp(1.0, 46)) + ulps));
  }
}

TEST(format_e20, RandomBitPatterns) {
  std::mt19937_64 bits(20261218);
  for (int i = 0; i < 1'000'000; ++i) {
    const double v = from_bits(bits());
    if (!std::isnan(v)) expect_same_text(v);
  }
}

TEST(format_e20, RandomValuesOfTheFastRange) {
  // Magnitudes from 1e-13 to 1e21, spread evenly in exponent: the whole fast path and its edges.
  std::mt19937_64 draw(853);
  std::uniform_real_distribution<double> exponent(-13.0, 21.0);
  std::uniform_int_distribution<int> ulps(-3, 3);
  for (int i = 0; i < 2'000'000; ++i) {
    double v = std::pow(10.0, exponent(draw));
    v = from_bits(std::bit_cast<std::uint64_t>(v) + ulps(draw));
    expect_same_text(i % 2 ? v : -v);
  }
}

TEST(format_e20, ValuesOfSystemEntries) {
  // Sums of products of entries 10 * (f / 2^31 - 1/2), as the system matrix holds.
  std::mt19937 draw(7);
  for (int i = 0; i < 500'000; ++i) {
    double sum = 0.0;
    for (int k = 0; k < 8; ++k) {
      const double a = (static_cast<float>(draw() >> 1) / 2147483648.0f - 0.5) * 10.0;
      const double b = (static_cast<float>(draw() >> 1) / 2147483648.0f - 0.5) * 10.0;
      sum = sum + a * b;
    }
    expect_same_text(sum);
  }
}

}  // namespace
