// 21 significant digits of a double, exactly. A double is m * 2^q with m < 2^53; for the decimal
// exponent E its digits are v * 10^(20-E) = m * 5^s * 2^(q+s) with s = 20 - E. While s stays in
// [0, 32], m * 5^s fits in 128 bits, so the digits and the rounding remainder come from one wide
// product and a shift: right for the values below 2^45 or so, where q + s < 0 and the remainder
// decides the rounding, left (exactly, nothing to round) above. So every normal double from
// about 1e-12 to about 1e20 (E20_BY_HAND_MIN_EXPONENT .. E20_BY_HAND_MAX_EXPONENT) is formatted
// here; the rest (smaller or larger values, subnormals, zero, non-finite) by std::to_chars, which
// rounds as printf does.
#include "decimal_format.h"

#include <bit>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace gen_test_system::detail {

namespace {

using u128 = unsigned __int128;

constexpr int DIGITS = 21;
constexpr int MAX_POW5 = 32;  // 5^32 < 2^75 and m < 2^53 keep m * 5^s below 2^128
static_assert(DIGITS - 1 - E20_BY_HAND_MIN_EXPONENT == MAX_POW5);
constexpr int MANTISSA_BITS = 52;
constexpr int EXPONENT_BIAS = 1075;  // q of the least significant mantissa bit
constexpr std::uint64_t TEN_POW_16 = 10'000'000'000'000'000ULL;
constexpr std::uint64_t POW5_16 = 152'587'890'625ULL;
static_assert(POW5_16 << 16 == TEN_POW_16);

constexpr u128 pow10_u128(int k) {
  u128 p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}
constexpr u128 TEN_POW_20 = pow10_u128(DIGITS - 1);
constexpr u128 TEN_POW_21 = pow10_u128(DIGITS);

struct pow5_table {
  u128 value[MAX_POW5 + 1];
  constexpr pow5_table() : value{} {
    value[0] = 1;
    for (int s = 1; s <= MAX_POW5; ++s) value[s] = value[s - 1] * 5;
  }
};
constexpr pow5_table POW5;

// "00" .. "99", so that two digits cost one copy.
struct digit_pairs {
  char text[200];
  constexpr digit_pairs() : text{} {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr digit_pairs PAIRS;

void put_pair(char* out, unsigned pair) {
  std::memcpy(out, PAIRS.text + 2 * pair, 2);
}

// Eight digits of v < 10^8.
void put_eight(char* out, std::uint32_t v) {
  const std::uint32_t high = v / 10000, low = v % 10000;
  put_pair(out, high / 100);
  put_pair(out + 2, high % 100);
  put_pair(out + 4, low / 100);
  put_pair(out + 6, low % 100);
}

// floor(x * log10(2)) for |x| < 1650, where 78913 / 2^18 is close enough to log10(2).
[[maybe_unused]] constexpr int LOG10_POW2_DOMAIN = 1650;
int floor_log10_pow2(int x) {
  assert(x > -LOG10_POW2_DOMAIN && x < LOG10_POW2_DOMAIN);
  return (x * 78913) >> 18;
}

// Digits of m * 2^q * 10^s rounded to an integer with ties to even, for 0 <= s <= MAX_POW5 and a
// result of at most 22 digits, as the caller asks.
u128 scaled_round(std::uint64_t m, int q, int s) {
  assert(s >= 0 && s <= MAX_POW5);
  const u128 x = static_cast<u128>(m) * POW5.value[s];
  const int t = -(q + s);
  // An integer already: 2^-t is a factor, and the product stays below 10^22 < 2^74.
  if (t <= 0) return x << -t;
  assert(t < 128);
  const u128 digits = x >> t;
  const u128 rest = x & ((static_cast<u128>(1) << t) - 1);
  const u128 half = static_cast<u128>(1) << (t - 1);
  return digits + (rest > half || (rest == half && (digits & 1)));
}

char* put_exponent(char* out, int e) {
  *out++ = 'e';
  *out++ = e < 0 ? '-' : '+';
  const unsigned magnitude = e < 0 ? -e : e;
  if (magnitude >= 100) {
    *out++ = static_cast<char>('0' + magnitude / 100);
    put_pair(out, magnitude % 100);
  } else {
    put_pair(out, magnitude);
  }
  return out + 2;
}

// d.ddddddddddddddddddddE for 10^20 <= n < 10^21.
char* put_digits(char* out, u128 n, int e) {
  // n / 10^16 as (n / 2^16) / 5^16: both divisions floor, so the result is exact, and the second
  // divides 64 bits by a constant, which compiles to a multiplication instead of a 128-bit divide.
  const std::uint64_t high = static_cast<std::uint64_t>(n >> 16) / POW5_16;     // five digits
  const std::uint64_t low = static_cast<std::uint64_t>(n) - high * TEN_POW_16;  // sixteen digits
  out[0] = static_cast<char>('0' + high / 10000);
  out[1] = '.';
  put_pair(out + 2, static_cast<unsigned>(high / 100 % 100));
  put_pair(out + 4, static_cast<unsigned>(high % 100));
  put_eight(out + 6, static_cast<std::uint32_t>(low / 100'000'000));
  put_eight(out + 14, static_cast<std::uint32_t>(low % 100'000'000));
  return put_exponent(out + 2 + DIGITS - 1, e);
}

char* format_by_library(char* out, double v) {
  if (!std::signbit(v)) *out++ = ' ';
  return std::to_chars(out, out + E20_MAX_LENGTH, v, std::chars_format::scientific, DIGITS - 1).ptr;
}

}  // namespace

char* format_e20(char* out, double v) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
  const int biased = static_cast<int>(bits >> MANTISSA_BITS) & 0x7ff;
  if (biased == 0 || biased == 0x7ff) return format_by_library(out, v);
  const std::uint64_t m = (bits & ((1ULL << MANTISSA_BITS) - 1)) | (1ULL << MANTISSA_BITS);
  const int q = biased - EXPONENT_BIAS;
  // 10^e <= 2^(q+52) <= v, and v < 10^(e+2).
  int e = floor_log10_pow2(q + MANTISSA_BITS);
  if (e < E20_BY_HAND_MIN_EXPONENT || e > E20_BY_HAND_MAX_EXPONENT)
    return format_by_library(out, v);
  int s = DIGITS - 1 - e;
  u128 n = scaled_round(m, q, s);
  if (n >= TEN_POW_21) {
    // v is at least 10^(e+1), or rounds up to it: one digit fewer after the point.
    ++e;
    n = scaled_round(m, q, --s);
  }
  if (n == TEN_POW_21) {
    ++e;
    n = TEN_POW_20;
  }
  *out++ = bits >> 63 ? '-' : ' ';
  return put_digits(out, n, e);
}

}  // namespace gen_test_system::detail
