// The exact formatter against the C library's "% .20e", value for value.
#include "decimal_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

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

double ulps_from(double v, int ulps) {
  return from_bits(std::bit_cast<std::uint64_t>(v) + ulps);
}

struct edge_case {
  const char* name;
  double value;
  const char* text;  // as "% .20e" prints it
};

void PrintTo(const edge_case& c, std::ostream* os) {
  *os << c.name << " " << std::hexfloat << c.value;
}

// One row for each way through the formatter, pinned to its literal text; the C library must
// agree, so that a wrong literal is caught too.
class edge_value : public ::testing::TestWithParam<edge_case> {};

TEST_P(edge_value, HasItsText) {
  EXPECT_EQ(by_formatter(GetParam().value), GetParam().text);
  EXPECT_EQ(by_library(GetParam().value), GetParam().text);
}

// Formatted by hand: the usual values, powers of two and ten and their neighbours, values of
// twenty-one digits and more, and small ones of the table of two-word factors.
INSTANTIATE_TEST_SUITE_P(
    ByHand, edge_value,
    ::testing::Values(
        edge_case{"One", 1.0, " 1.00000000000000000000e+00"},
        edge_case{"MinusFive", -5.0, "-5.00000000000000000000e+00"},
        edge_case{"ATenth", 0.1, " 1.00000000000000005551e-01"},
        edge_case{"SystemEntry", 970.024566719118865876, " 9.70024566719118865876e+02"},
        edge_case{"LargestOfTheRange", 1e20, " 1.00000000000000000000e+20"},
        edge_case{"JustBelowTenToThe20", std::nextafter(1e20, 0.0), " 9.99999999999999836160e+19"},
        edge_case{"JustBelowTenToThe5", std::nextafter(1e5, 0.0), " 9.99999999999999854481e+04"},
        edge_case{"JustBelowTwoToThe45", ulps_from(std::ldexp(1.0, 45), -1),
                  " 3.51843720888319960938e+13"},
        edge_case{"TwoToThe45", std::ldexp(1.0, 45), " 3.51843720888320000000e+13"},
        edge_case{"JustAboveTwoToThe45", ulps_from(std::ldexp(1.0, 45), 1),
                  " 3.51843720888320078125e+13"},
        edge_case{"TwoToThe46", std::ldexp(1.0, 46), " 7.03687441776640000000e+13"},
        edge_case{"Ten", 10.0, " 1.00000000000000000000e+01"},
        edge_case{"TenToThe8", 1e8, " 1.00000000000000000000e+08"},
        edge_case{"TwoToTheMinus21", std::ldexp(1.0, -21), " 4.76837158203125000000e-07"},
        edge_case{"ThreeTimesTwoToTheMinus22", std::ldexp(3.0, -22), " 7.15255737304687500000e-07"},
        edge_case{"LiteralNearOne", 1.00000000000000000000005, " 1.00000000000000000000e+00"},
        edge_case{"LiteralNearAHalf", 0.5000000000000000000005, " 5.00000000000000000000e-01"},
        edge_case{"TwentyOneDigits", 123456789012345678901.0, " 1.23456789012345683968e+20"},
        edge_case{"NineteenDigitsAndAHalf", 1234567890123456789.5, " 1.23456789012345676800e+18"},
        edge_case{"JustBelowTenToThe21", 9.999999999999999e20, " 9.99999999999999868928e+20"},
        edge_case{"TenToTheMinus12", 1e-12, " 9.99999999999999979887e-13"},
        edge_case{"TenToTheMinus13", 1e-13, " 1.00000000000000003037e-13"},
        edge_case{"TwoToTheMinus60", std::ldexp(1.0, -60), " 8.67361737988403547206e-19"},
        edge_case{"TwoToTheMinus61", std::ldexp(1.0, -61), " 4.33680868994201773603e-19"}),
    [](const auto& info) { return std::string(info.param.name); });

// The decade from the mantissa: the doubles nearest 10^-6, 10^-7 and 10^-11 lie below those powers,
// in the decade below them, while their binades reach above. The carry into the
// next decade: no double has 21 nines that round up (none lies that close below a power of ten),
// so these are the literals of 21 or more nines, which round to the power itself, and stand for it.
INSTANTIATE_TEST_SUITE_P(
    Decades, edge_value,
    ::testing::Values(
        edge_case{"CorrectedBelowTenToTheMinus6", 1e-6, " 9.99999999999999954748e-07"},
        edge_case{"CorrectedBelowTenToTheMinus7", 1e-7, " 9.99999999999999954748e-08"},
        edge_case{"CorrectedBelowTenToTheMinus11", 1e-11, " 9.99999999999999939497e-12"},
        edge_case{"JustAboveTenToThe20", std::nextafter(1e20, 1e30), " 1.00000000000000016384e+20"},
        edge_case{"NinesIntoTen", 9.9999999999999999999999, " 1.00000000000000000000e+01"},
        edge_case{"NinesIntoOne", 0.99999999999999999999995, " 1.00000000000000000000e+00"},
        edge_case{"NinesIntoTenToThe20", 99999999999999999999.5, " 1.00000000000000000000e+20"}),
    [](const auto& info) { return std::string(info.param.name); });

// The ends of the tables, either side: of the one-word factors, that forms most values, and of
// the two-word ones below it. And an exact tie each way within each: 1 + 2^-21 and 1 + 3 * 2^-21
// have 22 significant digits, the last a 5, as 2^-31 and 3 * 2^-30 do.
INSTANTIATE_TEST_SUITE_P(
    Tables, edge_value,
    ::testing::Values(
        edge_case{"FirstOfOneWord", std::ldexp(1.0, E20_WORD_MIN_BINARY_EXPONENT),
                  " 9.53674316406250000000e-07"},
        edge_case{"LastOfTwoWords", ulps_from(std::ldexp(1.0, E20_WORD_MIN_BINARY_EXPONENT), -1),
                  " 9.53674316406249894121e-07"},
        edge_case{"LastByHand", ulps_from(std::ldexp(1.0, E20_BY_HAND_MAX_BINARY_EXPONENT + 1), -1),
                  " 1.47573952589676396544e+20"},
        edge_case{"FirstAboveByHand", -std::ldexp(1.0, E20_BY_HAND_MAX_BINARY_EXPONENT + 1),
                  "-1.47573952589676412928e+20"},
        edge_case{"FirstByHand", std::ldexp(1.0, E20_BY_HAND_MIN_BINARY_EXPONENT),
                  " 3.85185988877447170611e-34"},
        edge_case{"LastBelowByHand",
                  -ulps_from(std::ldexp(1.0, E20_BY_HAND_MIN_BINARY_EXPONENT), -1),
                  "-3.85185988877447127847e-34"},
        edge_case{"RoundingErrorOfAnIdentity", -2.48413587606004931940e-17,
                  "-2.48413587606004931940e-17"},
        edge_case{"TieOfOneWordKeepsEven", 1 + std::ldexp(1.0, -21), " 1.00000047683715820312e+00"},
        edge_case{"TieOfOneWordRoundsOddUp", -(1 + std::ldexp(3.0, -21)),
                  "-1.00000143051147460938e+00"},
        edge_case{"TieOfTwoWordsKeepsEven", std::ldexp(1.0, -31), " 4.65661287307739257812e-10"},
        edge_case{"TieOfTwoWordsRoundsOddUp", std::ldexp(3.0, -30), " 2.79396772384643554688e-09"}),
    [](const auto& info) { return std::string(info.param.name); });

// Left to the library: below and above the range, three-digit exponents, subnormals, zeros and
// the values that are not finite.
INSTANTIATE_TEST_SUITE_P(
    ByLibrary, edge_value,
    ::testing::Values(edge_case{"Zero", 0.0, " 0.00000000000000000000e+00"},
                      edge_case{"NegativeZero", -0.0, "-0.00000000000000000000e+00"},
                      edge_case{"BelowTheRange", 1e-34, " 9.99999999999999927675e-35"},
                      edge_case{"AboveTheRange", 1e21, " 1.00000000000000000000e+21"},
                      edge_case{"TenToThe22", 1e22, " 1.00000000000000000000e+22"},
                      edge_case{"LastTwoDigitExponent", 9.5e99, " 9.49999999999999908261e+99"},
                      edge_case{"TwoDigitNegativeExponent", 1e-99, " 1.00000000000000001999e-99"},
                      edge_case{"ThreeDigitExponent", 1e100, " 1.00000000000000001590e+100"},
                      edge_case{"ThreeDigitNegativeExponent", 1e-100,
                                " 1.00000000000000001999e-100"},
                      edge_case{"TenToThe300", 1e300, " 1.00000000000000005250e+300"},
                      edge_case{"TenToTheMinus300", 1e-300, " 1.00000000000000002506e-300"},
                      edge_case{"TenToTheMinus307", 1e-307, " 9.99999999999999909327e-308"},
                      edge_case{"SmallestNormal", DBL_MIN, " 2.22507385850720138309e-308"},
                      edge_case{"LargestSubnormal", from_bits(0x000fffffffffffffULL),
                                " 2.22507385850720088902e-308"},
                      edge_case{"Subnormal", 1e-320, " 9.99988867182683005413e-321"},
                      edge_case{"SmallestSubnormal", DBL_TRUE_MIN, " 4.94065645841246544177e-324"},
                      edge_case{"Largest", DBL_MAX, " 1.79769313486231570815e+308"},
                      edge_case{"NegativeLargest", -DBL_MAX, "-1.79769313486231570815e+308"},
                      edge_case{"Infinity", INFINITY, " inf"},
                      edge_case{"NegativeInfinity", -INFINITY, "-inf"},
                      edge_case{"NotANumber", NAN, " nan"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(format_e20, ExactTiesRoundToEven) {
  // k * 2^-j has j digits after the point; with k small and odd and j from 29 on, the 22nd
  // significant digit is often the last and a 5 (the TieKeepsEven and TieRoundsOddUp rows).
  for (int k = 1; k < 200; k += 2)
    for (int j = 29; j <= 36; ++j) expect_same_text(std::ldexp(k, -j));
}

TEST(format_e20, ExactTiesOfEveryDecadeByHand) {
  // An odd k times 2^-j in the decade e has j digits after the point, so j = 21 - e leaves it 22
  // significant digits, the last a 5: a tie, which goes up or stays as the digit before is odd or
  // even. Such values exist for every decade from 10^-10, where k is 1, to 10^13, where k reaches
  // 2^53: in both tables.
  std::mt19937_64 draw(2027);
  for (int e = -10; e <= 13; ++e) {
    const int j = 21 - e;
    const double lowest = std::ceil(std::ldexp(std::pow(10.0, e), j));
    const double highest = std::min(std::ldexp(std::pow(10.0, e + 1), j), std::ldexp(1.0, 53));
    const auto first_odd = static_cast<std::uint64_t>(lowest) | 1;
    ASSERT_LT(static_cast<double>(first_odd), highest) << e;
    const auto odds =
        static_cast<std::uint64_t>((highest - static_cast<double>(first_odd) - 1) / 2) + 1;
    for (int i = 0; i < 2000; ++i) {
      const double v = std::ldexp(static_cast<double>(first_odd + 2 * (draw() % odds)), -j);
      // The exact expansion: 22 digits, a final 5, and nothing after it.
      char exact[64];
      std::snprintf(exact, sizeof exact, "%.30e", v);
      ASSERT_EQ(std::string(exact + 22, 9), "500000000") << exact;
      expect_same_text(i % 2 ? v : -v);
    }
  }
}

TEST(format_e20, NearTiesOfTheTwoWordFactors) {
  // Digits of m * 5^s / 2^t whose rest m * 5^s mod 2^t is half, or one either side of it: found as
  // that rest times the inverse of 5^s mod 2^t, with the mantissa's leading bit added. With
  // two-word factors the product's lowest word then holds the one, and only it tells the rest from
  // half.
  for (int p = E20_WORD_MIN_BINARY_EXPONENT - 1; p >= E20_WORD_MIN_BINARY_EXPONENT - 15; --p) {
    const int lower = static_cast<int>(std::floor(p * std::log10(2.0)));
    for (const int e : {lower, lower + 1}) {
      const int s = 20 - e, t = 52 - p - s;
      if (t > 52) continue;
      std::uint64_t pow5 = 1, inverse = 1;
      for (int i = 0; i < s; ++i) pow5 *= 5;
      for (int i = 0; i < 6; ++i) inverse *= 2 - pow5 * inverse;  // each step doubles the bits
      const std::uint64_t mask = (1ULL << t) - 1, half = 1ULL << (t - 1);
      for (const std::uint64_t rest : {half - 1, half, half + 1}) {
        const std::uint64_t m = (1ULL << 52) | ((rest * inverse) & mask);
        const double v = std::ldexp(static_cast<double>(m), p - 52);
        expect_same_text(v);
        expect_same_text(-std::ldexp(static_cast<double>(m + 2 * half), p - 52));
      }
    }
  }
}

TEST(format_e20, EveryBinadeByHandAndEitherSide) {
  // Random mantissas in each binade, and its first and last few, where the decade is chosen from
  // the mantissa alone.
  std::mt19937_64 bits(67);
  for (int p = E20_BY_HAND_MIN_BINARY_EXPONENT - 1; p <= E20_BY_HAND_MAX_BINARY_EXPONENT + 1; ++p) {
    const std::uint64_t first = std::bit_cast<std::uint64_t>(std::ldexp(1.0, p));
    const std::uint64_t mantissas = 1ULL << 52;
    for (std::uint64_t m = 0; m < 4; ++m) {
      expect_same_text(from_bits(first + m));
      expect_same_text(-from_bits(first + mantissas - 1 - m));
    }
    for (int i = 0; i < 5'000; ++i) {
      const double v = from_bits(first + bits() % mantissas);
      expect_same_text(i % 2 ? v : -v);
    }
  }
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
  // ulps either side; every power of two in between and one beyond; and around 2^-20, where the
  // factors of one word take over from those of two, and 2^45 and 2^46.
  const double log10_2 = std::log10(2.0);
  const int lowest = static_cast<int>(std::floor(E20_BY_HAND_MIN_BINARY_EXPONENT * log10_2)) - 1;
  const int highest =
      static_cast<int>(std::floor((E20_BY_HAND_MAX_BINARY_EXPONENT + 1) * log10_2)) + 1;
  for (int e = lowest; e <= highest; ++e) {
    const double p = std::pow(10.0, e);
    for (int ulps = -3; ulps <= 3; ++ulps) {
      expect_same_text(from_bits(std::bit_cast<std::uint64_t>(p) + ulps));
      expect_same_text(-from_bits(std::bit_cast<std::uint64_t>(p) + ulps));
    }
  }
  for (int k = E20_BY_HAND_MIN_BINARY_EXPONENT - 1; k <= E20_BY_HAND_MAX_BINARY_EXPONENT + 2; ++k)
    for (const double f : {1.0, 1.5, 1.9999999999999998}) expect_same_text(std::ldexp(f, k));
  for (const int k : {E20_WORD_MIN_BINARY_EXPONENT, 45, 46}) {
    for (int ulps = -50; ulps <= 50; ++ulps)
      expect_same_text(from_bits(std::bit_cast<std::uint64_t>(std::ldexp(1.0, k)) + ulps));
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
  // Magnitudes from 1e-35 to 1e21, spread evenly in exponent: both tables and their edges.
  std::mt19937_64 draw(853);
  std::uniform_real_distribution<double> exponent(-35.0, 21.0);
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

// Runs of values at a stride, as the records of a row hold them: each text as the library's, and a
// stop at the first of unusual length, whose text is written but nothing after it.
struct run_case {
  const char* name;
  std::vector<double> values;
  int usual;  // how many come before the first of unusual length
};

void PrintTo(const run_case& c, std::ostream* os) {
  *os << c.name;
}

class usual_run : public ::testing::TestWithParam<run_case> {};

TEST_P(usual_run, FormatsUpToTheFirstOfUnusualLength) {
  constexpr std::size_t STRIDE = E20_MAX_LENGTH + 5;
  const std::vector<double>& values = GetParam().values;
  std::string text(values.size() * STRIDE, '#');
  const int count = static_cast<int>(values.size());
  ASSERT_EQ(format_e20_usual(text.data(), STRIDE, values.data(), count), GetParam().usual);
  for (int k = 0; k < count; ++k) {
    const std::string slot = text.substr(k * STRIDE, STRIDE);
    const std::string expected = by_library(values[k]);
    if (k < GetParam().usual) {
      EXPECT_EQ(slot, expected + std::string(STRIDE - E20_USUAL_LENGTH, '#')) << k;
    } else if (k == GetParam().usual) {
      EXPECT_EQ(slot.substr(0, expected.size()), expected) << k;
    } else {
      EXPECT_EQ(slot, std::string(STRIDE, '#')) << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, usual_run,
    ::testing::Values(run_case{"EveryWayOfTheUsualLength",
                               {970.024566719118865876, -0.1, 0.0, -0.0, 1e-9, -3e19, 1e-99, 7e99,
                                1e5, -1e-3},
                               10},
                      run_case{"ThreeDigitExponentInTheMiddle", {1.0, -2.5e-3, 1e100, 1.0}, 2},
                      run_case{"SmallExponentLast", {1.0, 2.0, 1e-100}, 2},
                      run_case{"InfinityFirst", {INFINITY, 1.0}, 0},
                      run_case{"NotANumberAfterOne", {1.0, NAN, 1.0}, 1}, run_case{"Empty", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
