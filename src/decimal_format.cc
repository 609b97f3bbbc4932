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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
constexpr int MAX_POW5_64 = 27;  // 5^27 < 2^64 < 5^28
static_assert(POW5.value[MAX_POW5_64] >> 64 == 0 && POW5.value[MAX_POW5_64 + 1] >> 64 != 0);

// The doubles nearest 10^k for k from E20_BY_HAND_MIN_EXPONENT to one past the largest exponent
// formatted here: exact from 10^0 up, correctly rounded quotients below.
struct pow10_table {
  double value[E20_BY_HAND_MAX_EXPONENT + 2 - E20_BY_HAND_MIN_EXPONENT];
  constexpr pow10_table() : value{} {
    double up = 1.0;
    for (int k = 0; k <= E20_BY_HAND_MAX_EXPONENT + 1; ++k, up *= 10)
      value[k - E20_BY_HAND_MIN_EXPONENT] = up;
    static_assert(-E20_BY_HAND_MIN_EXPONENT <= E20_BY_HAND_MAX_EXPONENT + 1);
    for (int k = 1; k <= -E20_BY_HAND_MIN_EXPONENT; ++k)
      value[-k - E20_BY_HAND_MIN_EXPONENT] = 1.0 / value[k - E20_BY_HAND_MIN_EXPONENT];
  }
};
constexpr pow10_table POW10;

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

constexpr std::uint32_t TEN_POW_4 = 10'000;
constexpr std::uint64_t TEN_POW_8 = 100'000'000;

#if defined(__SSE2__)
// x / 10^4 as (x * DIV_10000_FACTOR) >> DIV_10000_SHIFT, exact for every x below 2^32.
constexpr std::uint32_t DIV_10000_FACTOR = 0xd1b71759;
constexpr int DIV_10000_SHIFT = 45;

// The digits of four numbers below 10^4, each held in four 16-bit lanes: a lane is divided by
// 1000, 100, 10 or 1 as two multiplications that keep the high half (x * 4 * factor >> 16, then
// times a power of two >> 16; exact below 10^4), and a quotient less ten times the one before it
// is one digit.
alignas(16) constexpr std::uint16_t DIGIT_FACTORS[8] = {33555, 41944, 52429, 32768,
                                                        33555, 41944, 52429, 32768};
alignas(16) constexpr std::uint16_t DIGIT_SHIFTS[8] = {32, 256, 2048, 32768, 32, 256, 2048, 32768};

__m128i group_digits(__m128i groups) {
  const __m128i factors = _mm_load_si128(reinterpret_cast<const __m128i*>(DIGIT_FACTORS));
  const __m128i shifts = _mm_load_si128(reinterpret_cast<const __m128i*>(DIGIT_SHIFTS));
  const __m128i quotients =
      _mm_mulhi_epu16(_mm_mulhi_epu16(_mm_slli_epi16(groups, 2), factors), shifts);
  const __m128i tens = _mm_slli_epi64(_mm_mullo_epi16(quotients, _mm_set1_epi16(10)), 16);
  return _mm_sub_epi16(quotients, tens);
}

// The four digits of head, below 10^4, then the eight of hi and the eight of lo, below 10^8.
void put_twenty(char* out, std::uint32_t head, std::uint32_t hi, std::uint32_t lo) {
  const __m128i both = _mm_set_epi64x(lo, hi);
  const __m128i high = _mm_srli_epi64(
      _mm_mul_epu32(both, _mm_set1_epi32(static_cast<int>(DIV_10000_FACTOR))), DIV_10000_SHIFT);
  const __m128i low = _mm_sub_epi32(both, _mm_mul_epu32(high, _mm_set1_epi32(TEN_POW_4)));
  // 16-bit lanes: head, 0, 0, 0, then the groups g1 g2 g3 g4 of four digits that hi and lo are.
  const __m128i lanes = _mm_packs_epi32(_mm_cvtsi32_si128(static_cast<int>(head)),
                                        _mm_or_si128(high, _mm_slli_epi64(low, 32)));
  // Each group four times over: head and g1, g2 and g3, g4.
  const __m128i first = _mm_shufflehi_epi16(_mm_shufflelo_epi16(lanes, 0x00), 0x00);
  const __m128i middle =
      _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_shuffle_epi32(lanes, 0xfa), 0x55), 0x00);
  const __m128i last = _mm_shufflelo_epi16(_mm_shuffle_epi32(lanes, 0xff), 0x55);
  const __m128i zero = _mm_set1_epi8('0');
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_add_epi8(_mm_packus_epi16(group_digits(first), group_digits(middle)), zero));
  // Only the first four bytes of the last pack are digits wanted; the rest is filler.
  const int tail =
      _mm_cvtsi128_si32(_mm_add_epi8(_mm_packus_epi16(group_digits(last), last), zero));
  std::memcpy(out + 16, &tail, 4);
}
#else
// Eight digits of v < 10^8.
void put_eight(char* out, std::uint32_t v) {
  const std::uint32_t high = v / TEN_POW_4, low = v % TEN_POW_4;
  put_pair(out, high / 100);
  put_pair(out + 2, high % 100);
  put_pair(out + 4, low / 100);
  put_pair(out + 6, low % 100);
}

void put_twenty(char* out, std::uint32_t head, std::uint32_t hi, std::uint32_t lo) {
  put_pair(out, head / 100);
  put_pair(out + 2, head % 100);
  put_eight(out + 4, hi);
  put_eight(out + 12, lo);
}
#endif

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
  // One 64-bit multiplication where 5^s fits in 64 bits, as for every generated entry.
  const u128 x = s <= MAX_POW5_64 ? static_cast<u128>(m) * static_cast<std::uint64_t>(POW5.value[s])
                                  : static_cast<u128>(m) * POW5.value[s];
  const int t = -(q + s);
  // An integer already: 2^-t is a factor, and the product stays below 10^22 < 2^74.
  if (t <= 0) return x << -t;
  assert(t < 128);
  // Adding half less one, and one more where the digits are odd, carries into the digits exactly
  // when the rest is above half, or is half and the digits are odd: ties go to even. x < 2^127.3
  // leaves room for it. Below a 64-bit shift, as for every generated entry, the addend is a word.
  if (t < 64) {
    const auto low = static_cast<std::uint64_t>(x);
    return (x + ((1ULL << (t - 1)) - 1 + ((low >> t) & 1))) >> t;
  }
  const u128 half = static_cast<u128>(1) << (t - 1);
  return (x + (half - 1) + ((x >> t) & 1)) >> t;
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
  const auto first = static_cast<std::uint32_t>(high / TEN_POW_4);
  out[0] = static_cast<char>('0' + first);
  out[1] = '.';
  put_twenty(out + 2, static_cast<std::uint32_t>(high) - first * TEN_POW_4,
             static_cast<std::uint32_t>(low / TEN_POW_8),
             static_cast<std::uint32_t>(low % TEN_POW_8));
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
  // Which of the two decades: the nearest double to 10^(e+1) tells, but for v that very double
  // where 10^(e+1) is not one; the digits then fall short, and the lower decade is taken.
  if (std::fabs(v) >= POW10.value[e + 1 - E20_BY_HAND_MIN_EXPONENT]) ++e;
  u128 n = scaled_round(m, q, DIGITS - 1 - e);
  if (n < TEN_POW_20) n = scaled_round(m, q, DIGITS - 1 - --e);
  if (n == TEN_POW_21) {
    ++e;
    n = TEN_POW_20;
  }
  *out++ = bits >> 63 ? '-' : ' ';
  return put_digits(out, n, e);
}

}  // namespace gen_test_system::detail
