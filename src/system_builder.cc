// A row band of M is final once every block of it is formed: the blocks left of the diagonal came
// as mirrors with the earlier column bands, the rest come with its own. Its b then follows, each
// entry summed over the whole row in ascending order.
#include "system_builder.h"

#include <algorithm>

#include "gram_matrix.h"
#include "random_draws.h"

namespace gen_test_system::detail {

system_builder::system_builder(working_set& ws, int n, int draw_pieces)
    : system_builder(ws.a, ws.system.m, ws.system.x, ws.system.b, n, draw_pieces) {
  ws.system.order = n;
}

system_builder::system_builder(factor_matrix& a, matrix& m, vector& x, vector& b, int n,
                               int draw_pieces)
    : a_(a),
      m_(m),
      x_(x),
      b_(b),
      n_(n),
      pieces_(std::clamp(draw_pieces, 1, n)),
      tasks_(pieces_ + gram_blocks(n)),
      kernel_(runnable_gram_kernels().front()),
      blocks_left_(std::make_unique<std::atomic<int>[]>(gram_bands(n))) {
  const int bands = gram_bands(n);
  for (int c = 0; c < bands; ++c) blocks_left_[c] = bands - c;
  fill_solution(x_, n);
}

bool system_builder::run_one_task() {
  const int t = next_task_++;
  if (t >= tasks_) return false;
  if (t < pieces_) {
    draw_piece(t);
  } else {
    form_block(t - pieces_);
  }
  return true;
}

void system_builder::draw_piece(int piece) {
  const auto row_at = [&](int p) {
    return static_cast<int>(static_cast<long long>(p) * n_ / pieces_);
  };
  draw_factor_rows(a_, n_, row_at(piece), row_at(piece + 1));
  pieces_drawn_.fetch_add(1);
}

void system_builder::form_block(int t) {
  // Every column band reads rows from all of A below its diagonal, so waiting for all of it costs
  // no more than waiting for the rows a block reads.
  pieces_drawn_.wait_at_least(pieces_);
  const gram_block block = gram_block_at(t, n_);
  form_gram_block(a_, m_, n_, kernel_, block);
  if (blocks_left_[block.column_band].fetch_sub(1) == 1) column_band_done();
}

// Column bands may end out of order; whoever ends one takes the lock and moves the final rows on
// over every band whose own and earlier column bands are all done, so the last to end one does it.
void system_builder::column_band_done() {
  const std::scoped_lock lock(bands_lock_);
  const int bands = gram_bands(n_);
  int rows = rows_final_.load();
  while (bands_done_ < bands && blocks_left_[bands_done_].load() == 0) {
    const int first = bands_done_ * GRAM_BLOCK;
    rows = std::min(n_, first + GRAM_BLOCK);
    form_rhs_rows(m_, x_, b_, n_, first, rows);
    ++bands_done_;
  }
  rows_final_.store(rows);
}

std::span<char> system_builder::spent_factor() const {
  const int rows = rows_final_.load();
  const std::size_t bytes =
      rows == n_ ? sizeof a_ : static_cast<std::size_t>(rows / PANEL_ROWS) * sizeof a_.panels[0];
  return {reinterpret_cast<char*>(&a_), bytes};
}

}  // namespace gen_test_system::detail
