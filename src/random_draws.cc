// The generator and the mapping of its outputs to entries of the factor. Seeding follows the C
// library's: a Lehmer sequence fills 31 words, the first three are repeated, and the first 310
// outputs are thrown away.
#include "random_draws.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace gen_test_system::detail {

namespace {

constexpr int LAG = rand_sequence::LONG_LAG;
constexpr int SEEDED_WORDS = LAG + rand_sequence::SHORT_LAG;  // r[0] .. r[33]
constexpr int DISCARDED = 10 * LAG;
// Skips shorter than this are cheaper stepped than jumped.
constexpr long long SHORTEST_JUMP = 2048;

// The Lehmer step r * 16807 mod (2^31 - 1), split so that no product leaves 31 bits.
constexpr std::int32_t LEHMER_MULTIPLIER = 16807;
constexpr std::int32_t LEHMER_MODULUS = 2147483647;
constexpr std::int32_t LEHMER_QUOTIENT = LEHMER_MODULUS / LEHMER_MULTIPLIER;   // 127773
constexpr std::int32_t LEHMER_REMAINDER = LEHMER_MODULUS % LEHMER_MULTIPLIER;  // 2836

std::int32_t lehmer_step(std::int32_t word) {
  const long hi = word / LEHMER_QUOTIENT;
  const long lo = word % LEHMER_QUOTIENT;
  auto next = static_cast<std::int32_t>(LEHMER_MULTIPLIER * lo - LEHMER_REMAINDER * hi);
  if (next < 0) next += LEHMER_MODULUS;
  return next;
}

// Polynomials of degree below LAG over the integers mod 2^32, modulo the characteristic polynomial
// x^31 - x^28 - 1 of the recurrence: x^p stands for "p steps on", and its coefficients say how
// r[i + p] is made of r[i] .. r[i + 30].
using poly = std::array<std::uint32_t, LAG>;

poly times_mod(const poly& a, const poly& b) {
  std::uint32_t product[2 * LAG - 1] = {};
  for (int i = 0; i < LAG; ++i)
    for (int j = 0; j < LAG; ++j) product[i + j] += a[i] * b[j];
  // x^d = x^(d - 3) + x^(d - 31) for d >= 31, highest first so that every term lands below 31.
  for (int d = 2 * LAG - 2; d >= LAG; --d) {
    product[d - rand_sequence::SHORT_LAG] += product[d];
    product[d - LAG] += product[d];
  }
  poly result;
  std::copy(product, product + LAG, result.begin());
  return result;
}

poly times_x(const poly& a) {
  poly result;
  const std::uint32_t top = a[LAG - 1];
  result[0] = 0;
  std::copy(a.begin(), a.end() - 1, result.begin() + 1);
  result[LAG - rand_sequence::SHORT_LAG] += top;
  result[0] += top;
  return result;
}

poly x_to_the(long long p) {
  poly result{};
  result[0] = 1;
  for (int bit = static_cast<int>(std::bit_width(static_cast<unsigned long long>(p))) - 1; bit >= 0;
       --bit) {
    result = times_mod(result, result);
    if ((p >> bit) & 1) result = times_x(result);
  }
  return result;
}

// rand() yields 0 .. 2^31 - 1; the divisor is this constant, not RAND_MAX + 1.
constexpr float DRAW_DIVISOR = 2147483648.0f;
constexpr double DRAW_OFFSET = 0.5;
constexpr double DRAW_SCALE = 10.0;

constexpr int LANES = 8;
typedef std::int32_t lanes_i32 __attribute__((vector_size(LANES * 4)));
typedef float lanes_f32 __attribute__((vector_size(LANES * 4)));
typedef double lanes_f64 __attribute__((vector_size(LANES * 8)));

// Only the conversion to float rounds (to nearest, ties to even, as a scalar conversion does);
// the division by 2^31, the widening, the subtraction and the scaling are exact, so each entry is
// 10 * (f / 2^31 - 1/2) with f = r rounded to 24 bits.
void map_lanes(const std::int32_t* draws, double* entries) {
  lanes_i32 r;
  std::memcpy(&r, draws, sizeof r);
  const lanes_f32 unit = __builtin_convertvector(r, lanes_f32) / DRAW_DIVISOR;
  const lanes_f64 mapped = (__builtin_convertvector(unit, lanes_f64) - DRAW_OFFSET) * DRAW_SCALE;
  std::memcpy(entries, &mapped, sizeof mapped);
}

}  // namespace

rand_sequence::rand_sequence(unsigned seed) {
  std::int32_t r[SEEDED_WORDS];
  // The C library takes a seed of 0 as 1, and the seed's bits as a signed word.
  r[0] = static_cast<std::int32_t>(seed == 0 ? 1 : seed);
  for (int i = 1; i < LAG; ++i) r[i] = lehmer_step(r[i - 1]);
  for (int i = LAG; i < SEEDED_WORDS; ++i) r[i] = r[i - LAG];
  // The recurrence holds from r[34] on, which reads r[3] .. r[33].
  for (int k = 0; k < LAG; ++k) window_[k] = static_cast<std::uint32_t>(r[SHORT_LAG + k]);
  for (int k = 0; k < DISCARDED; ++k) next();
}

void rand_sequence::skip(long long count) {
  if (count < SHORTEST_JUMP) {
    for (long long k = 0; k < count; ++k) next();
    return;
  }
  std::uint32_t now[LAG];
  for (int k = 0; k < LAG; ++k) now[k] = window_[(head_ + k) % LAG];
  poly step = x_to_the(count);
  for (int k = 0; k < LAG; ++k, step = times_x(step)) {
    std::uint32_t sum = 0;
    for (int j = 0; j < LAG; ++j) sum += step[j] * now[j];
    window_[k] = sum;
  }
  head_ = 0;
}

void rand_sequence::next_block(std::int32_t* out, int count) {
  // In a straight run the lags are fixed offsets; the window is put back in place at the end.
  constexpr int RUN = 1024;
  std::uint32_t line[LAG + RUN];
  for (int k = 0; k < LAG; ++k) line[k] = window_[(head_ + k) % LAG];
  head_ = 0;
  while (count > 0) {
    const int run = std::min(count, RUN);
    // The short lag is carried in registers, three outputs at a time: read back from memory it
    // would wait for a store a few outputs old to complete.
    std::uint32_t near[SHORT_LAG];
    std::copy(line + LAG - SHORT_LAG, line + LAG, near);
    int t = 0;
    for (; t + SHORT_LAG <= run; t += SHORT_LAG) {
      for (int k = 0; k < SHORT_LAG; ++k) {
        near[k] += line[t + k];
        line[LAG + t + k] = near[k];
        out[t + k] = static_cast<std::int32_t>(near[k] >> 1);
      }
    }
    for (; t < run; ++t) {
      line[LAG + t] = line[t] + line[t + LAG - SHORT_LAG];
      out[t] = static_cast<std::int32_t>(line[LAG + t] >> 1);
    }
    std::memmove(line, line + run, sizeof(std::uint32_t) * LAG);
    out += run;
    count -= run;
  }
  std::memcpy(window_, line, sizeof window_);
}

void draw_factor_rows(const factor_panels& a, int n, int first, int last, unsigned seed) {
  if (first >= last) return;
  rand_sequence draws(seed);
  draws.skip(static_cast<long long>(first) * n);
  std::int32_t row[(MAX_ORDER + LANES - 1) / LANES * LANES] = {};
  for (int i = first; i < last; ++i) {
    draws.next_block(row, n);
    double* const out = &a.at(i, 0);
    for (int k = 0; k < n; k += LANES) {
      double entries[LANES];
      map_lanes(row + k, entries);
      // A's panels keep PANEL_ROWS rows side by side at each k, so a row is a strided line.
      for (int lane = 0; lane < LANES && k + lane < n; ++lane)
        out[(k + lane) * PANEL_ROWS] = entries[lane];
    }
  }
}

}  // namespace gen_test_system::detail
