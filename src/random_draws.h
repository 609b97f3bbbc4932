// The pseudo-random numbers behind the factor matrix: the sequence that the C library's rand()
// yields after srand(RANDOM_SEED) on glibc, produced here so that the file is the same with every
// C library and no caller's rand() is ever reseeded or advanced.
#pragma once

#include <cstdint>

#include "test_system.h"

namespace gen_test_system::detail {

// The additive feedback generator: r[i] = r[i - 3] + r[i - 31] mod 2^32, each output r[i] >> 1.
// Linear over the integers mod 2^32, so the state after any number of outputs follows from the
// seeded state in about log2 of that number polynomial squarings.
class rand_sequence {
 public:
  static constexpr int LONG_LAG = 31;
  static constexpr int SHORT_LAG = 3;

  // The state srand(seed) leaves: the next output is the first rand() after it.
  explicit rand_sequence(unsigned seed);

  // The next output, 0 .. 2^31 - 1, as rand() returns it.
  int next() {
    const std::uint32_t sum = window_[head_] + window_[(head_ + LONG_LAG - SHORT_LAG) % LONG_LAG];
    window_[head_] = sum;
    head_ = (head_ + 1) % LONG_LAG;
    return static_cast<int>(sum >> 1);
  }

  // As `count` calls of next() would leave it.
  void skip(long long count);

  // The next `count` outputs into out[0 .. count - 1].
  void next_block(std::int32_t* out, int count);

 private:
  // window_[(head_ + k) % LONG_LAG] is r[i + k] for the next output r[i + LONG_LAG].
  std::uint32_t window_[LONG_LAG];
  int head_ = 0;
};

// Rows first .. last - 1 of the factor for order n: draw i * n + j after srand(seed), mapped to
// [-5, 5], is a[i][j]. Any range may be drawn on its own, in any order or at the same time as
// others.
void draw_factor_rows(const factor_panels& a, int n, int first, int last,
                      unsigned seed = RANDOM_SEED);

}  // namespace gen_test_system::detail
