// The text of the records of a symmetric M with each value formatted once, for M[i][j] and M[j][i]
// both: half the formatting. The records are cut into strips of STRIP_ROWS rows. A strip formats
// its entries on and right of the diagonal, takes those left of the diagonal within it from its
// own rows, and those further left from the strips above it, each of which leaves the value texts
// of every later strip's columns in a block for that strip.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "records.h"
#include "test_system.h"

namespace gen_test_system::detail {

// Blocks of value texts, as many as `most`. They are cut from memory lent for them as far as it is
// lent by the time, then from the pool's own, whose pages come only as blocks are first cut there.
// A block given back is the next one taken on the same CPU, so no more memory is touched than the
// most blocks waiting at one time and those given back on the other CPUs: a block read on one CPU
// and then filled on another costs the filling CPU a transfer of every line it writes. On two CPUs
// the filling took 4.4 times the CPU time it takes on one with a single list, 3.2 times with these.
class block_pool {
 public:
  block_pool(std::size_t most, std::size_t block_bytes);
  // `lent`: the memory lent by now, which holds all that was lent before.
  char* take(std::span<char> lent);
  void give_back(char* block);

 private:
  static constexpr int FREE_LISTS = 4;  // by CPU, round again past the fourth
  std::vector<char*>& free_here();

  const std::size_t block_bytes_;
  std::mutex lock_;
  std::unique_ptr<char[]> own_;
  std::vector<char*> free_[FREE_LISTS];
  std::size_t lent_cut_ = 0;
  std::size_t own_cut_ = 0;
};

class paired_strips {
 public:
  static constexpr int STRIP_ROWS = 12;
  // What a strip's text may take: its records of the usual length, and room for the last one to
  // come out a byte longer before the strip stops.
  static constexpr std::size_t TEXT_CAPACITY =
      static_cast<std::size_t>(STRIP_ROWS) * MAX_ORDER * MATRIX_RECORD_LENGTH + 1;

  // m must be symmetric bit for bit, as every system matrix is. A strip may be formed once its
  // rows are final.
  paired_strips(matrix_rows m, int n);

  int count() const { return strips_; }
  // Rows first_row(k) .. end_row(k) - 1 make strip k.
  int first_row(int k) const { return k * STRIP_ROWS; }
  int end_row(int k) const { return std::min(n_, (k + 1) * STRIP_ROWS); }

  // Forms the records of strip k at `text`, which has room for TEXT_CAPACITY bytes, cutting the
  // blocks it leaves for later strips from `spent` first: memory that holds nothing needed any
  // more, and holds at each call all that it held before. False, with
  // the text unfinished, at a record of unusual length. Each strip once, in any order, and any
  // number at the same time: no strip waits for another. One that finds a block above it not yet
  // filled formats those values itself, the same text since M is symmetric; a thread of a virtual
  // machine may stop for milliseconds at any moment, and every strip below would wait for it.
  bool form(int k, char* text, std::span<char> spent);

 private:
  // What became of a block: filled by the strip above, or formatted by the strip below it.
  enum block_state : char { PENDING, FILLED, FORMATTED_BELOW };

  std::size_t block_index(int s, int c) const { return static_cast<std::size_t>(s) * strips_ + c; }
  char* record_in(char* text, int k, int i, int j) const;
  // From a record of a strip's text to the one below it.
  std::size_t row_bytes() const { return static_cast<std::size_t>(n_) * MATRIX_RECORD_LENGTH; }
  bool format_records(char* text, int k, int i, int j0, int j1) const;
  void fill_block(int k, int c, char* text, std::span<char> lent);
  bool format_own(int k, char* text, std::span<char> spent);
  char* filled_block(int s, int k);
  bool mirror_left(int k, char* text);

  matrix_rows m_;
  const int n_;
  const int strips_;
  block_pool pool_;
  // For s < c, [s * strips_ + c]: the block of rows of strip s and columns of strip c.
  std::vector<char*> blocks_;
  std::unique_ptr<std::atomic<block_state>[]> states_;
};

}  // namespace gen_test_system::detail
