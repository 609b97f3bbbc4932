// Panel p of the factor, PANEL_ROWS rows by MAX_ORDER k, takes exactly the bytes of rows
// p * PANEL_ROWS .. of M, so it is drawn there; a last panel that is not whole, which would run
// past row n, has a buffer of its own. A row band of M is then formed in steps:
//  - its part on and right of the diagonal, the mirror of its column band, block by block, each
//    into a slot of its own apart from M, since other blocks still read the band's panels;
//  - once no block is left to read the band's panels, each block is copied over them, by the
//    thread that formed it where it can, whose cache still holds it (one thread alone took
//    100-200 us to copy a band whose part the other CPUs' caches held), else by a thread that
//    would wait for it, and its slot given back;
//  - once its own blocks and those of the rows above at its columns are copied, it is finished:
//    its part left of the diagonal copied from the rows above (M is symmetric bit for bit, as each
//    entry and its mirror are the same ascending k-sum), and its b summed along its own rows,
//    whole by then, which the left parts of later rows are not yet.
// Each step waits only for the blocks it reads, never for all earlier bands, so that a thread that
// the CPU's other work slows holds up as little as it can.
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

constexpr int BLOCK_ENTRIES = GRAM_BLOCK * GRAM_BLOCK;
// The most blocks a column band has.
constexpr int BAND_BLOCKS_MOST = (MAX_ORDER + GRAM_BLOCK - 1) / GRAM_BLOCK;
// Slots for the blocks formed and not yet copied out: as much room as about three bands of full
// width. The last BAND_BLOCKS_MOST free ones go only to the lowest column band with blocks still
// to form, whose blocks then never wait for any but the slots that it will give back itself.
constexpr int BLOCK_SLOTS = 48;
static_assert(BLOCK_SLOTS > BAND_BLOCKS_MOST);

using panel = factor_panels::panel;

// The blocks a thread has formed and not yet copied out.
using formed_blocks = std::vector<int>;

// A count of steps left for each band.
class band_counts {
 public:
  explicit band_counts(int bands) : left_(std::make_unique<std::atomic<int>[]>(bands)) {}
  void set(int band, int steps) { left_[band] = steps; }
  bool done(int band) const { return left_[band].load() == 0; }
  // Returns whether this was the band's last step.
  bool step(int band) { return left_[band].fetch_sub(1) == 1; }

 private:
  std::unique_ptr<std::atomic<int>[]> left_;
};

class in_place_builder {
 public:
  in_place_builder(matrix& m, vector& x, vector& b, int n, int draw_pieces);
  // Copies out what blocks of `mine` it can, then claims the next task and runs it: the pieces of
  // A, then the blocks of M column band by column band. Once every task is claimed, copies out
  // the rest of `mine` and waits until every band is finished, then returns false.
  bool run_one_task(formed_blocks& mine);

 private:
  int first_row(int band) const { return band * GRAM_BLOCK; }
  int end_row(int band) const { return std::min(n_, (band + 1) * GRAM_BLOCK); }
  piece_of_m slot_of(int t) const;
  void place_panels();
  void draw_piece(int piece);
  void form_block(int t, formed_blocks& mine);
  bool take_slot(int t);
  bool copyable(int t) const;
  bool claim_copy(int t);
  bool copy_out(formed_blocks& mine);
  bool copy_out_any();
  void copy_block_out(int t);
  void finish_band(int band);
  template <typename Done>
  void help_until(Done done, formed_blocks& mine);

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
  std::unique_ptr<double[]> slots_;
  std::mutex slots_lock_;
  std::vector<int> free_slots_;  // under slots_lock_
  int lowest_band_ = 0;          // with blocks to form, under slots_lock_
  band_counts to_form_;          // blocks of each column band
  std::unique_ptr<int[]> slot_;  // of each block
  std::unique_ptr<std::atomic<bool>[]> formed_;
  std::unique_ptr<std::atomic<bool>[]> copy_claimed_;
  std::atomic<int> next_task_{0};
  wait_word pieces_drawn_{0};
  band_counts readers_left_;  // blocks left that read the band's panels
  band_counts finish_needs_;  // blocks left to copy out that the band's finish reads
  wait_word progress_{0};     // grows as a slot is given back or a band freed or finished
  wait_word bands_finished_{0};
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
      slots_(std::make_unique_for_overwrite<double[]>(std::size_t{BLOCK_SLOTS} * BLOCK_ENTRIES)),
      slot_(std::make_unique<int[]>(blocks_)),
      formed_(std::make_unique<std::atomic<bool>[]>(blocks_)),
      copy_claimed_(std::make_unique<std::atomic<bool>[]>(blocks_)),
      to_form_(bands_),
      readers_left_(bands_),
      finish_needs_(bands_) {
  // Band c's panels are read by the blocks of its column band and of its row band left of it;
  // its finish reads its own blocks and those of the bands above at its columns: as many.
  for (int c = 0; c < bands_; ++c) {
    to_form_.set(c, bands_ - c);
    readers_left_.set(c, bands_);
    finish_needs_.set(c, bands_);
  }
  for (int s = BLOCK_SLOTS - 1; s >= 0; --s) free_slots_.push_back(s);
  place_panels();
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

// Block t's entries, rows of its column band by columns of its row band.
piece_of_m in_place_builder::slot_of(int t) const {
  const gram_block block = gram_block_at(t, n_);
  return {slots_.get() + static_cast<std::size_t>(slot_[t]) * BLOCK_ENTRIES,
          first_row(block.column_band), first_row(block.row_band), GRAM_BLOCK};
}

bool in_place_builder::run_one_task(formed_blocks& mine) {
  copy_out(mine);
  const int t = next_task_++;
  if (t < pieces_) {
    draw_piece(t);
  } else if (t < pieces_ + blocks_) {
    form_block(t - pieces_, mine);
  } else {
    help_until([&] { return bands_finished_.load() == bands_; }, mine);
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

void in_place_builder::form_block(int t, formed_blocks& mine) {
  pieces_drawn_.wait_at_least(pieces_);
  help_until([&] { return take_slot(t); }, mine);
  const gram_block block = gram_block_at(t, n_);
  form_gram_block_mirror(a_, slot_of(t), n_, kernel_, block);
  formed_[t] = true;
  mine.push_back(t);
  if (to_form_.step(block.column_band)) {
    const std::scoped_lock lock(slots_lock_);
    while (lowest_band_ < bands_ && to_form_.done(lowest_band_)) ++lowest_band_;
  }
  bool freed = readers_left_.step(block.column_band);
  if (block.row_band != block.column_band) freed = readers_left_.step(block.row_band) || freed;
  if (freed) progress_.fetch_add(1);
}

// Gives block t a slot if one is free to it. Returns whether it did.
bool in_place_builder::take_slot(int t) {
  const std::scoped_lock lock(slots_lock_);
  const bool lowest = gram_block_at(t, n_).column_band <= lowest_band_;
  const std::size_t kept = lowest ? 0 : BAND_BLOCKS_MOST;
  if (free_slots_.size() <= kept) return false;
  slot_[t] = free_slots_.back();
  free_slots_.pop_back();
  return true;
}

// Whether block t is formed and no block reads its band's panels any more.
bool in_place_builder::copyable(int t) const {
  return formed_[t].load() && readers_left_.done(gram_block_at(t, n_).column_band);
}

bool in_place_builder::claim_copy(int t) {
  bool claimed = false;
  return copy_claimed_[t].compare_exchange_strong(claimed, true);
}

// Copies out the blocks of `mine` that can be, unless another thread has. Returns whether there
// were any.
bool in_place_builder::copy_out(formed_blocks& mine) {
  const auto rest = std::partition(mine.begin(), mine.end(), [&](int t) { return copyable(t); });
  for (auto t = mine.begin(); t != rest; ++t)
    if (claim_copy(*t)) copy_block_out(*t);
  const bool any = rest != mine.begin();
  mine.erase(mine.begin(), rest);
  return any;
}

// Copies out the first block of any thread that can be. Returns whether there was one.
bool in_place_builder::copy_out_any() {
  for (int t = 0; t < blocks_; ++t) {
    if (copyable(t) && claim_copy(t)) {
      copy_block_out(t);
      return true;
    }
  }
  return false;
}

void in_place_builder::copy_block_out(int t) {
  const gram_block block = gram_block_at(t, n_);
  const int band = block.column_band;
  const piece_of_m piece = slot_of(t);
  const int columns_end = end_row(block.row_band);
  for (int i = first_row(band); i < end_row(band); ++i) {
    const int j = std::max(i, first_row(block.row_band));
    std::memcpy(&m_[i][j], &piece.at(i, j), sizeof(double) * (columns_end - j));
  }
  {
    const std::scoped_lock lock(slots_lock_);
    free_slots_.push_back(slot_[t]);
  }
  progress_.fetch_add(1);
  if (finish_needs_.step(band)) finish_band(band);
  if (block.row_band != band && finish_needs_.step(block.row_band)) finish_band(block.row_band);
}

void in_place_builder::finish_band(int band) {
  const int first = first_row(band);
  const int end = end_row(band);
  // Row j of M, above row i, serves as column j: read along it, written down the band.
  for (int j = 0; j < end; ++j)
    for (int i = std::max(first, j + 1); i < end; ++i) m_[i][j] = m_[j][i];
  // The rows below are not whole yet, so b is summed along the band's own rows.
  form_rhs_along_rows(m_, x_, b_, n_, first, end);
  bands_finished_.fetch_add(1);
  progress_.fetch_add(1);
}

// A thread that waits copies out blocks meanwhile, its own first, so that no step ever waits for a
// thread that is busy or waits itself.
template <typename Done>
void in_place_builder::help_until(Done done, formed_blocks& mine) {
  for (;;) {
    const int seen = progress_.load();
    if (done()) return;
    if (!copy_out(mine) && !copy_out_any()) progress_.wait_while_equal(seen);
  }
}

}  // namespace

void build_test_system_in_place(matrix& m, vector& x, vector& b, int n, int threads) {
  if (n <= 0) return;
  threads = threads_for_order(n, threads);
  in_place_builder builder(m, x, b, n, threads);
  run_on_threads(threads, [&] {
    formed_blocks mine;
    mine.reserve(gram_blocks(n));
    while (builder.run_one_task(mine)) {
    }
  });
}

}  // namespace gen_test_system::detail
