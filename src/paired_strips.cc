#include "paired_strips.h"

#include <sched.h>

#include <algorithm>
#include <cstring>

namespace gen_test_system::detail {

namespace {

constexpr int STRIP_ROWS = paired_strips::STRIP_ROWS;
constexpr std::size_t BLOCK_BYTES =
    static_cast<std::size_t>(STRIP_ROWS) * STRIP_ROWS * MATRIX_VALUE_LENGTH;

// The value text of row r and column c of a block. Column by column, since the strip that takes
// the block reads it a column at a time, as its rows of the file run.
char* value_in(char* block, int r, int c) {
  return block + (static_cast<std::size_t>(c) * STRIP_ROWS + r) * MATRIX_VALUE_LENGTH;
}

}  // namespace

block_pool::block_pool(std::size_t most, std::size_t block_bytes)
    : block_bytes_(block_bytes), own_(std::make_unique_for_overwrite<char[]>(most * block_bytes)) {
  for (auto& list : free_) list.reserve(most);
}

std::vector<char*>& block_pool::free_here() {
  const int cpu = sched_getcpu();
  return free_[cpu > 0 ? cpu % FREE_LISTS : 0];
}

char* block_pool::take(std::span<char> lent) {
  const std::scoped_lock hold(lock_);
  if (std::vector<char*>& free = free_here(); !free.empty()) {
    char* const block = free.back();
    free.pop_back();
    return block;
  }
  if ((lent_cut_ + 1) * block_bytes_ <= lent.size())
    return lent.data() + lent_cut_++ * block_bytes_;
  return own_.get() + own_cut_++ * block_bytes_;
}

void block_pool::give_back(char* block) {
  const std::scoped_lock hold(lock_);
  free_here().push_back(block);
}

paired_strips::paired_strips(matrix_rows m, int n)
    : m_(m),
      n_(n),
      strips_((n + STRIP_ROWS - 1) / STRIP_ROWS),
      pool_(static_cast<std::size_t>(strips_) * (strips_ - 1) / 2, BLOCK_BYTES),
      blocks_(static_cast<std::size_t>(strips_) * strips_),
      states_(std::make_unique<std::atomic<block_state>[]>(blocks_.size())) {}

char* paired_strips::record_in(char* text, int k, int i, int j) const {
  return text + (static_cast<std::size_t>(i - first_row(k)) * n_ + j) * MATRIX_RECORD_LENGTH;
}

// Records i, j0 .. j1 - 1 of strip k into `text`; false at one of unusual length.
bool paired_strips::format_records(char* text, int k, int i, int j0, int j1) const {
  return put_usual_matrix_records(record_in(text, k, i, j0), i, j0, j1 - j0, m_[i]);
}

// The value texts of strip k's columns of strip c into block (k, c), unless the strip below has
// formatted them already. In one go, as the block is laid out: filled as the values come, the
// blocks of a strip would take turns in the cache with what the formatting reads.
void paired_strips::fill_block(int k, int c, char* text, std::span<char> lent) {
  const std::size_t b = block_index(k, c);
  if (states_[b].load() != PENDING) return;
  char* const filled = blocks_[b] = pool_.take(lent);
  // Held here, since the copies could write over the members for all the compiler knows.
  const int rows = end_row(k) - first_row(k);
  const std::size_t step = row_bytes();
  for (int j = first_row(c), end = end_row(c); j < end; ++j) {
    char* to = value_in(filled, 0, j - first_row(c));
    const char* from = record_in(text, k, first_row(k), j) + MATRIX_PREFIX_LENGTH;
    for (int r = 0; r < rows; ++r, to += MATRIX_VALUE_LENGTH, from += step)
      std::memcpy(to, from, MATRIX_VALUE_LENGTH);
  }
  block_state pending = PENDING;
  if (!states_[b].compare_exchange_strong(pending, FILLED)) pool_.give_back(filled);
}

// The entries of strip k on and right of the diagonal, then the blocks of the strips below.
bool paired_strips::format_own(int k, char* text, std::span<char> spent) {
  for (int i = first_row(k); i < end_row(k); ++i) {
    if (!format_records(text, k, i, i, n_)) return false;
  }
  for (int c = k + 1; c < strips_; ++c) fill_block(k, c, text, spent);
  return true;
}

// Block (s, k) if it is filled; null if it is not, and the strip above will not fill it now.
char* paired_strips::filled_block(int s, int k) {
  const std::size_t b = block_index(s, k);
  block_state pending = PENDING;
  return states_[b].compare_exchange_strong(pending, FORMATTED_BELOW) ? nullptr : blocks_[b];
}

// The entries of strip k left of the diagonal, in file order: within the strip from its own rows,
// further left from the blocks that the strips above filled, which then go back to the pool, or
// formatted here where a block is not filled.
bool paired_strips::mirror_left(int k, char* text) {
  std::vector<char*> above(static_cast<std::size_t>(k));
  for (int s = 0; s < k; ++s) above[s] = filled_block(s, k);
  for (int i = first_row(k); i < end_row(k); ++i) {
    const int column = i - first_row(k);
    for (int s = 0; s < k; ++s) {
      if (above[s] == nullptr) {
        if (!format_records(text, k, i, first_row(s), end_row(s))) return false;
        continue;
      }
      put_matrix_records_of(record_in(text, k, i, first_row(s)), i, first_row(s),
                            end_row(s) - first_row(s), value_in(above[s], 0, column),
                            MATRIX_VALUE_LENGTH);
    }
    put_matrix_records_of(record_in(text, k, i, first_row(k)), i, first_row(k), column,
                          record_in(text, k, first_row(k), i) + MATRIX_PREFIX_LENGTH, row_bytes());
  }
  for (char* const block : above) {
    if (block != nullptr) pool_.give_back(block);
  }
  return true;
}

bool paired_strips::form(int k, char* text, std::span<char> spent) {
  return format_own(k, text, spent) && mirror_left(k, text);
}

}  // namespace gen_test_system::detail
