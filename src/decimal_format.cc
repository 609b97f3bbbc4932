// 21 significant digits of a double, exactly. A double is m * 2^q with m < 2^53; for the decimal
// exponent e its digits are v * 10^(20-e) = m * 5^s * 2^(q+s) with s = 20 - e, rounded with ties
// to even. Within a binade [2^p, 2^(p+1)) v reaches at most two decades, e and e + 1, and which
// one is the upper one's grows with m: so a table by binary exponent holds, for both decades, the
// factor 5^s times a power of two that brings the digits to a fixed binary point, the exponent's
// text, and the least mantissa whose digits round into the upper decade, found at compile time.
// A value then takes a multiplication, a shift by a constant, and no second try.
//
// The values of generated systems lie from about 1e-3 to 1e5, and those of M = Q diag(lambda) Q^T
// mostly from about 1e-7 to 1; with lambda all 1, the entries off the diagonal are rounding errors
// near 1e-17. From 2^-20 (about 1e-6) to 2^67 (about 1.5e20) the factor fits in one word; below,
// down to E20_BY_HAND_MIN_BINARY_EXPONENT, in two. The rest (larger or smaller values, subnormals,
// zero, non-finite) go to std::to_chars, which rounds as printf does.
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

// The digits are formed in words whose lowest byte is the first character.
static_assert(std::endian::native == std::endian::little);

using u128 = unsigned __int128;

constexpr int DIGITS = 21;
constexpr int MAX_POW5 = 55;  // 5^55 < 2^128
constexpr int MANTISSA_BITS = 52;
constexpr std::uint64_t HIDDEN_BIT = 1ULL << MANTISSA_BITS;
constexpr int EXPONENT_MASK = 0x7ff;
constexpr int EXPONENT_BIAS = 1075;  // q of the least significant mantissa bit
constexpr int SIGN_BIT = 63;
constexpr std::uint64_t TEN_POW_16 = 10'000'000'000'000'000ULL;
constexpr std::uint64_t POW5_16 = 152'587'890'625ULL;
static_assert(POW5_16 << 16 == TEN_POW_16);
constexpr std::uint32_t TEN_POW_4 = 10'000;
constexpr std::uint32_t TEN_POW_8 = 100'000'000;

constexpr u128 pow10_u128(int k) {
  u128 p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}
constexpr u128 TEN_POW_21 = pow10_u128(DIGITS);

struct pow5_table {
  u128 value[MAX_POW5 + 1];
  constexpr pow5_table() : value{} {
    value[0] = 1;
    for (int s = 1; s <= MAX_POW5; ++s) value[s] = value[s - 1] * 5;
  }
};
constexpr pow5_table POW5;

template <typename Word>
void put_word(char* out, Word w) {
  std::memcpy(out, &w, sizeof w);
}

// "00" .. "99", a pair of digits as a word whose lower byte is the first.
struct digit_pairs {
  std::uint16_t text[100];
  constexpr digit_pairs() : text{} {
    for (int i = 0; i < 100; ++i)
      text[i] = static_cast<std::uint16_t>(('0' + i / 10) | ('0' + i % 10) << 8);
  }
};
constexpr digit_pairs PAIRS;

// " d.dd" for the first three digits, from 100 to 999, as they begin a value's leading word, the
// sign a blank: so that the lead costs two look-ups and one division.
struct head_texts {
  std::uint64_t text[1000];
  constexpr head_texts() : text{} {
    for (int i = 100; i < 1000; ++i)
      text[i] = static_cast<std::uint64_t>(' ') | static_cast<std::uint64_t>('0' + i / 100) << 8 |
                static_cast<std::uint64_t>('.') << 16 |
                static_cast<std::uint64_t>(PAIRS.text[i % 100]) << 24;
  }
};
constexpr head_texts HEADS;

// The two digits after those, already where they stand in the leading word, which spares a shift.
constexpr int LEAD_PAIR_SHIFT = 40;
struct lead_pairs {
  std::uint64_t text[100];
  constexpr lead_pairs() : text{} {
    for (int i = 0; i < 100; ++i)
      text[i] = static_cast<std::uint64_t>(PAIRS.text[i]) << LEAD_PAIR_SHIFT;
  }
};
constexpr lead_pairs LEAD_PAIRS;

#if defined(__SSE2__)
// x / 10^4 as (x * DIV_10000_FACTOR) >> DIV_10000_SHIFT, exact for every x below 2^32.
constexpr std::uint32_t DIV_10000_FACTOR = 0xd1b71759;
constexpr int DIV_10000_SHIFT = 45;
// In 16-bit lanes below 10^4: x / 100 as the high half of x * DIV_100_FACTOR shifted right by
// DIV_100_SHIFT, and below 100: x / 10 as the high half of x * DIV_10_FACTOR.
constexpr short DIV_100_FACTOR = 5243;
constexpr int DIV_100_SHIFT = 3;
constexpr short DIV_10_FACTOR = 6554;

// A multiplication by a constant it can see the compiler turns into three to five shifts and
// additions; by one it cannot, it stays a single instruction.
__m128i opaque(__m128i c) {
  __asm__("" : "+x"(c));
  return c;
}

// The sixteen digits of low < 10^16: two numbers below 10^8 in the 64-bit lanes, four below 10^4
// in 32-bit lanes, eight pairs in 16-bit lanes, and each pair's tens and units as its bytes.
void put_sixteen(char* out, std::uint64_t low) {
  const std::uint64_t high = low / TEN_POW_8;
  const __m128i eights =
      _mm_set_epi64x(static_cast<long long>(low - high * TEN_POW_8), static_cast<long long>(high));
  const __m128i above = _mm_srli_epi64(
      _mm_mul_epu32(eights, _mm_set1_epi32(static_cast<int>(DIV_10000_FACTOR))), DIV_10000_SHIFT);
  const __m128i below = _mm_sub_epi32(eights, _mm_mul_epu32(above, _mm_set1_epi32(TEN_POW_4)));
  const __m128i fours = _mm_or_si128(above, _mm_slli_epi64(below, 32));
  const __m128i quads = _mm_packs_epi32(fours, fours);
  const __m128i hundreds =
      _mm_srli_epi16(_mm_mulhi_epu16(quads, _mm_set1_epi16(DIV_100_FACTOR)), DIV_100_SHIFT);
  const __m128i pairs = _mm_unpacklo_epi16(
      hundreds, _mm_sub_epi16(quads, _mm_mullo_epi16(hundreds, opaque(_mm_set1_epi16(100)))));
  const __m128i tens = _mm_mulhi_epu16(pairs, _mm_set1_epi16(DIV_10_FACTOR));
  const __m128i digits = _mm_or_si128(
      tens,
      _mm_slli_epi16(_mm_sub_epi16(pairs, _mm_mullo_epi16(tens, opaque(_mm_set1_epi16(10)))), 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(digits, _mm_set1_epi8('0')));
}
#else
// Digits as characters in the lanes of a word, every lane divided at once: a quotient by 100 or
// 10 as a multiplication and a shift (x * 10486 >> 20 is x / 100 below 43699, x * 103 >> 10 is
// x / 10 below 179), and the remainder moved up into the next lane.
constexpr std::uint64_t DIV_100_FACTOR = 10486;
constexpr int DIV_100_SHIFT = 20;
constexpr std::uint64_t DIV_10_FACTOR = 103;
constexpr int DIV_10_SHIFT = 10;
constexpr std::uint64_t ZEROS = 0x3030303030303030ULL;

// The eight digits of x < 10^8.
std::uint64_t eight_digits(std::uint32_t x) {
  const std::uint32_t high = x / TEN_POW_4;
  const std::uint64_t quads = high | static_cast<std::uint64_t>(x - TEN_POW_4 * high) << 32;
  const std::uint64_t hundreds = (quads * DIV_100_FACTOR >> DIV_100_SHIFT) & 0x0000007f0000007fULL;
  const std::uint64_t pairs = hundreds | (quads - 100 * hundreds) << 16;
  const std::uint64_t tens = (pairs * DIV_10_FACTOR >> DIV_10_SHIFT) & 0x000f000f000f000fULL;
  return (tens | (pairs - 10 * tens) << 8) | ZEROS;
}

void put_sixteen(char* out, std::uint64_t low) {
  put_word(out, eight_digits(static_cast<std::uint32_t>(low / TEN_POW_8)));
  put_word(out + 8, eight_digits(static_cast<std::uint32_t>(low % TEN_POW_8)));
}
#endif

// "e+dd" or "e-dd" for |e| < 100.
constexpr std::uint32_t exponent_text(int e) {
  return static_cast<std::uint32_t>('e') | static_cast<std::uint32_t>(e < 0 ? '-' : '+') << 8 |
         static_cast<std::uint32_t>(PAIRS.text[e < 0 ? -e : e]) << 16;
}

// " d.dddddddddddddddddddde+dd" for 10^20 <= n < 10^21, "-" first where the sign bit of `bits` is
// set: the leading word, then sixteen digits over its last byte, and the exponent. A minus is the
// blank with a few bits more, which the sign bit spread over a word picks out.
[[gnu::always_inline]] inline void put_value(char* out, std::uint64_t bits, u128 n,
                                             std::uint32_t exponent) {
  // n / 10^16 as (n / 2^16) / 5^16: both divisions floor, so the result is exact, and the second
  // divides 64 bits by a constant, which compiles to a multiplication instead of a 128-bit divide.
  const auto high = static_cast<std::uint32_t>(static_cast<std::uint64_t>(n >> 16) / POW5_16);
  const std::uint32_t hundreds = high / 100;
  static_assert((' ' | ('-' ^ ' ')) == '-');
  const std::uint64_t minus =
      static_cast<std::uint64_t>(static_cast<std::int64_t>(bits) >> SIGN_BIT);
  const std::uint64_t lead =
      (minus & ('-' ^ ' ')) | HEADS.text[hundreds] | LEAD_PAIRS.text[high - 100 * hundreds];
  constexpr int DIGITS_AT = 7;
  put_word(out, lead);
  put_sixteen(out + DIGITS_AT, static_cast<std::uint64_t>(n) - high * TEN_POW_16);
  put_word(out + DIGITS_AT + 16, exponent);
  static_assert(DIGITS_AT + 16 + sizeof exponent == E20_USUAL_LENGTH);
}

// floor(x * log10(2)) for |x| < 1650, where 78913 / 2^18 is close enough to log10(2).
constexpr int LOG10_POW2_DOMAIN = 1650;
constexpr int floor_log10_pow2(int x) {
  assert(x > -LOG10_POW2_DOMAIN && x < LOG10_POW2_DOMAIN);
  return (x * 78913) >> 18;
}

// The digits of a binade's values in one decade e are m * 5^s * 2^(FRACTION_BITS - t) /
// 2^FRACTION_BITS, with t = -(q + s). The factor is the digits over m, below 10^21 / 2^52 < 2^18,
// times 2^FRACTION_BITS, so FRACTION_BITS is what that leaves of its width: 46 for a factor of one
// word, 110 for one of two. It is an integer wherever t <= FRACTION_BITS, and the shift by a
// constant takes two instructions where one by t would take six. A factor that does not fit is 0.
constexpr int WORD_BITS = 64;
constexpr int FACTOR_INTEGER_BITS = 18;
template <typename Factor>
constexpr int FRACTION_BITS = static_cast<int>(sizeof(Factor)) * 8 - FACTOR_INTEGER_BITS;
constexpr int WORD_FRACTION_BITS = FRACTION_BITS<std::uint64_t>;
constexpr std::uint64_t HALF_LESS_ONE = (1ULL << (WORD_FRACTION_BITS - 1)) - 1;
static_assert(FRACTION_BITS<u128> == WORD_FRACTION_BITS + WORD_BITS);

template <typename Factor>
constexpr Factor factor_of(int p, int e) {
  const int s = DIGITS - 1 - e;
  const int t = MANTISSA_BITS - p - s;
  if (s < 0 || s > MAX_POW5 || t > FRACTION_BITS<Factor>) return 0;
  const int shift = FRACTION_BITS<Factor> - t;
  // 5^s << shift, kept only if it has no bit beyond Factor's.
  const u128 factor = POW5.value[s] << shift;
  if ((factor >> shift) != POW5.value[s] || static_cast<Factor>(factor) != factor) return 0;
  return static_cast<Factor>(factor);
}

// Adding half less one, and one more where the digits are odd, carries into the digits exactly
// when the rest is above half, or is half and the digits are odd: ties go to even.
constexpr u128 rounded_digits(std::uint64_t m, std::uint64_t factor) {
  const u128 x = static_cast<u128>(m) * factor;
  const std::uint64_t odd = (static_cast<std::uint64_t>(x) >> WORD_FRACTION_BITS) & 1;
  return (x + (HALF_LESS_ONE + odd)) >> WORD_FRACTION_BITS;
}

// With a factor of two words the product takes three; above its lowest word it is `high`, whose
// bits below WORD_FRACTION_BITS and whether the lowest word is 0 say how the rest stands to half:
// `rest` holds them as one number where half is 2^WORD_FRACTION_BITS.
constexpr u128 rounded_digits(std::uint64_t m, u128 factor) {
  const u128 low = static_cast<u128>(m) * static_cast<std::uint64_t>(factor);
  const u128 high =
      static_cast<u128>(m) * static_cast<std::uint64_t>(factor >> WORD_BITS) + (low >> WORD_BITS);
  const u128 digits = high >> WORD_FRACTION_BITS;
  const std::uint64_t rest = (static_cast<std::uint64_t>(high) & ((1ULL << WORD_FRACTION_BITS) - 1))
                                 << 1 |
                             (static_cast<std::uint64_t>(low) != 0 ? 1 : 0);
  const std::uint64_t odd = static_cast<std::uint64_t>(digits) & 1;
  return digits + ((rest + (1ULL << WORD_FRACTION_BITS) - 1 + odd) >> (WORD_FRACTION_BITS + 1));
}

template <typename Factor>
constexpr std::uint64_t first_of_upper_decade(Factor lower) {
  std::uint64_t low = HIDDEN_BIT, high = 2 * HIDDEN_BIT;
  while (low < high) {
    const std::uint64_t middle = low + (high - low) / 2;
    if (rounded_digits(middle, lower) >= TEN_POW_21)
      high = middle;
    else
      low = middle + 1;
  }
  return low;
}

template <typename Factor>
constexpr bool fits(int p) {
  const int e = floor_log10_pow2(p);
  return factor_of<Factor>(p, e) != 0 && factor_of<Factor>(p, e + 1) != 0;
}

// The binades from 2^first to 2^last: for the two decades each may reach, the factor and the
// exponent's text, and from which mantissa on its values have the upper one, those whose digits in
// the lower decade would round to 10^21. The rounded digits grow with m, so the first such m is
// found by halving. Each fits, and with a factor of one word the range is as wide as it can be.
// Held by decade, so that one index finds both the factor and the text.
template <typename Factor, int first, int last>
struct binade_table {
  static constexpr int FIRST_BIASED = first + EXPONENT_BIAS - MANTISSA_BITS;
  static constexpr int COUNT = last - first + 1;
  std::uint64_t upper_from[COUNT];
  Factor factor[2 * COUNT];
  std::uint32_t exponent[2 * COUNT];
  constexpr binade_table() : upper_from{}, factor{}, exponent{} {
    for (int r = 0; r < COUNT; ++r) {
      const int e = floor_log10_pow2(first + r);
      for (int upper = 0; upper < 2; ++upper) {
        factor[2 * r + upper] = factor_of<Factor>(first + r, e + upper);
        exponent[2 * r + upper] = exponent_text(e + upper);
      }
      upper_from[r] = first_of_upper_decade(factor[2 * r]);
    }
  }
  static constexpr bool all_fit() {
    for (int p = first; p <= last; ++p) {
      if (!fits<Factor>(p)) return false;
    }
    return true;
  }

  // The text of the double of these bits where its binade is here; false, with nothing written,
  // where it is not.
  [[gnu::always_inline]] bool put(char* out, std::uint64_t bits) const {
    const auto row = static_cast<unsigned>((bits >> MANTISSA_BITS) & EXPONENT_MASK) - FIRST_BIASED;
    if (row >= COUNT) return false;
    const std::uint64_t m = (bits & (HIDDEN_BIT - 1)) | HIDDEN_BIT;
    const unsigned decade = 2 * row + (m >= upper_from[row] ? 1 : 0);
    put_value(out, bits, rounded_digits(m, factor[decade]), exponent[decade]);
    return true;
  }
};

using word_table =
    binade_table<std::uint64_t, E20_WORD_MIN_BINARY_EXPONENT, E20_BY_HAND_MAX_BINARY_EXPONENT>;
constexpr word_table WORD_TABLE;
static_assert(word_table::all_fit() && !fits<std::uint64_t>(E20_WORD_MIN_BINARY_EXPONENT - 1) &&
              !fits<std::uint64_t>(E20_BY_HAND_MAX_BINARY_EXPONENT + 1));

using wide_table =
    binade_table<u128, E20_BY_HAND_MIN_BINARY_EXPONENT, E20_WORD_MIN_BINARY_EXPONENT - 1>;
constexpr wide_table WIDE_TABLE;
static_assert(wide_table::all_fit() && !fits<u128>(E20_BY_HAND_MIN_BINARY_EXPONENT - 1));

char* format_by_library(char* out, double v) {
  if (!std::signbit(v)) *out++ = ' ';
  return std::to_chars(out, out + E20_MAX_LENGTH, v, std::chars_format::scientific, DIGITS - 1).ptr;
}

// Every value the table of one-word factors does not form.
char* format_beyond_word_table(char* out, double v) {
  if (WIDE_TABLE.put(out, std::bit_cast<std::uint64_t>(v))) return out + E20_USUAL_LENGTH;
  return format_by_library(out, v);
}

}  // namespace

char* format_e20(char* out, double v) {
  if (WORD_TABLE.put(out, std::bit_cast<std::uint64_t>(v))) return out + E20_USUAL_LENGTH;
  return format_beyond_word_table(out, v);
}

int format_e20_usual(char* out, std::size_t stride, const double* values, int count) {
  for (int k = 0; k < count; ++k, out += stride) {
    // The bits straight into an integer register, not through a floating-point one.
    std::uint64_t bits;
    std::memcpy(&bits, values + k, sizeof bits);
    if (!WORD_TABLE.put(out, bits) &&
        format_beyond_word_table(out, values[k]) - out != E20_USUAL_LENGTH)
      return k;
  }
  return count;
}

}  // namespace gen_test_system::detail
