// Panel p of the factor, PANEL_ROWS rows by MAX_ORDER k, takes exactly the bytes of rows
// p * PANEL_ROWS .. of M, so it is drawn there; a last panel that is not whole, which would run
// past row n, has a buffer of its own. A row band of M is then formed in pieces:
//  - its part on and right of the diagonal, the mirror of its column band, into a buffer of the
//    band's own, since the blocks of every earlier band still read the band's panels;
//  - once bands 0 .. r are all formed, band r's part is copied over its panels' memory, in order
//    of the bands, by whoever forms the last block that it waited for;
//  - its part left of the diagonal, copied from the rows above (final by then: M is symmetric bit
//    for bit, as each entry and its mirror are the same ascending k-sum);
//  - and last, once every row is whole, its b.
// The bands' buffers share a ring of BAND_PARTS_DOUBLES, given out in band order; a band waits
// until the bands whose room it takes have been copied out, which bounds what is in flight.
#include "system_in_place.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "gram_kernel.h"
#include "gram_matrix.h"
#include "parallel.h"
#include "random_draws.h"
#include "system_builder.h"

namespace gen_test_system::detail {

namespace {

// Room for the parts of about two and a half bands of full width: enough for the threads to form
// the blocks of the next bands while one is copied out (docs/performance.md).
constexpr std::size_t BAND_PARTS_DOUBLES = std::size_t{5} * GRAM_BLOCK * MAX_ORDER / 2;
static_assert(BAND_PARTS_DOUBLES >= std::size_t{GRAM_BLOCK} * MAX_ORDER, "a band must fit");

using panel = factor_panels::panel;

class in_place_builder {
 public:
  in_place_builder(matrix& m, vector& x, vector& b, int n, int draw_pieces);
  // Claims the next task and runs it: the pieces of A, the blocks of M column band by column
  // band, the left parts of the row bands, then the bands of b. Returns false once every task has
  // been claimed.
  bool run_one_task();

 private:
  int first_row(int band) const { return band * GRAM_BLOCK; }
  int end_row(int band) const { return std::min(n_, (band + 1) * GRAM_BLOCK); }
  band_part part_of(int band) const;
  void place_panels();
  void place_band_parts();
  void draw_piece(int piece);
  void form_block(int t);
  void copy_out_formed_bands();
  void fill_left_part(int band);
  void form_rhs_band(int band);

  matrix& m_;
  vector& x_;
  vector& b_;
  const int n_;
  const int bands_;
  const int pieces_;
  const int blocks_;
  const gram_kernel& kernel_;
  factor_panels a_;
  std::unique_ptr<panel[]> last_panel_;  // a panel that is not whole, zero past row n
  std::unique_ptr<double[]> parts_;
  std::vector<std::size_t> part_start_;  // in parts_, for each band
  std::vector<int> waits_for_copied_;    // bands copied out before a band may take its room
  std::unique_ptr<std::atomic<int>[]> blocks_left_;  // in each band
  std::atomic<int> next_task_{0};
  wait_word pieces_drawn_{0};
  std::mutex copy_lock_;
  wait_word bands_copied_{0};  // changed under copy_lock_
  wait_word left_parts_filled_{0};
};

in_place_builder::in_place_builder(matrix& m, vector& x, vector& b, int n, int draw_pieces)
    : m_(m),
      x_(x),
      b_(b),
      n_(n),
      bands_(gram_bands(n)),
      pieces_(std::clamp(draw_pieces, 1, n)),
      blocks_(gram_blocks(n)),
      kernel_(runnable_gram_kernels().front()),
      blocks_left_(std::make_unique<std::atomic<int>[]>(bands_)) {
  for (int c = 0; c < bands_; ++c) blocks_left_[c] = bands_ - c;
  place_panels();
  place_band_parts();
  fill_solution(x_, n);
}

void in_place_builder::place_panels() {
  const int whole = n_ / PANEL_ROWS;
  for (int p = 0; p < whole; ++p) a_.panels[p] = reinterpret_cast<panel*>(m_[p * PANEL_ROWS]);
  static_assert(sizeof(panel) == PANEL_ROWS * sizeof m_[0], "a panel takes its rows' bytes");
  if (whole * PANEL_ROWS < n_) {
    last_panel_ = std::make_unique<panel[]>(1);
    a_.panels[whole] = &last_panel_[0];
  }
}

// Each band takes the room after the last one's, or the ring's start where that runs past the
// end, and so waits for every earlier band that held any of it.
void in_place_builder::place_band_parts() {
  part_start_.resize(bands_);
  waits_for_copied_.resize(bands_);
  const auto size = [&](int band) {
    return static_cast<std::size_t>(end_row(band) - first_row(band)) * (n_ - first_row(band));
  };
  std::size_t at = 0;
  for (int r = 0; r < bands_; ++r) {
    if (at + size(r) > BAND_PARTS_DOUBLES) at = 0;
    part_start_[r] = at;
    at += size(r);
    waits_for_copied_[r] = 0;
    for (int q = r - 1; q >= 0; --q) {
      if (part_start_[q] < part_start_[r] + size(r) && part_start_[r] < part_start_[q] + size(q)) {
        waits_for_copied_[r] = q + 1;
        break;
      }
    }
  }
  parts_ = std::make_unique_for_overwrite<double[]>(BAND_PARTS_DOUBLES);
}

band_part in_place_builder::part_of(int band) const {
  return {parts_.get() + part_start_[band], first_row(band), n_ - first_row(band)};
}

bool in_place_builder::run_one_task() {
  int t = next_task_++;
  if (t < pieces_) {
    draw_piece(t);
  } else if ((t -= pieces_) < blocks_) {
    form_block(t);
  } else if ((t -= blocks_) < bands_) {
    fill_left_part(t);
  } else if ((t -= bands_) < bands_) {
    form_rhs_band(t);
  } else {
    return false;
  }
  return true;
}

void in_place_builder::draw_piece(int piece) {
  const auto row_at = [&](int p) {
    return static_cast<int>(static_cast<long long>(p) * n_ / pieces_);
  };
  draw_factor_rows(a_, n_, row_at(piece), row_at(piece + 1));
  pieces_drawn_.fetch_add(1);
}

void in_place_builder::form_block(int t) {
  pieces_drawn_.wait_at_least(pieces_);
  const gram_block block = gram_block_at(t, n_);
  const int band = block.column_band;
  bands_copied_.wait_at_least(waits_for_copied_[band]);
  form_gram_block_mirror(a_, part_of(band), n_, kernel_, block);
  if (blocks_left_[band].fetch_sub(1) == 1) copy_out_formed_bands();
}

// Bands may end out of order; whoever ends one copies out every band, in order, whose own and
// earlier blocks are all formed: no block left reads their panels.
void in_place_builder::copy_out_formed_bands() {
  const std::scoped_lock lock(copy_lock_);
  int band = bands_copied_.load();
  for (; band < bands_ && blocks_left_[band].load() == 0; ++band) {
    const band_part part = part_of(band);
    for (int i = first_row(band); i < end_row(band); ++i)
      std::memcpy(&m_[i][i], &part.at(i, i), sizeof(double) * (n_ - i));
    bands_copied_.store(band + 1);
  }
}

void in_place_builder::fill_left_part(int band) {
  const int first = first_row(band);
  const int end = end_row(band);
  bands_copied_.wait_at_least(band + 1);
  // Row j of M, above row i, serves as column j: read along it, written down the band.
  for (int j = 0; j < end; ++j)
    for (int i = std::max(first, j + 1); i < end; ++i) m_[i][j] = m_[j][i];
  left_parts_filled_.fetch_add(1);
}

void in_place_builder::form_rhs_band(int band) {
  left_parts_filled_.wait_at_least(bands_);
  form_rhs_rows(m_, x_, b_, n_, first_row(band), end_row(band));
}

}  // namespace

void build_test_system_in_place(matrix& m, vector& x, vector& b, int n, int threads) {
  if (n <= 0) return;
  threads = threads_for_order(n, threads);
  in_place_builder builder(m, x, b, n, threads);
  run_on_threads(threads, [&] {
    while (builder.run_one_task()) {
    }
  });
}

}  // namespace gen_test_system::detail
