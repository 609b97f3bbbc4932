// A row band of M is final once every block of it is formed: the blocks left of the diagonal came
// as mirrors with the earlier column bands, the rest come with its own. Its b then follows, each
// entry summed over the whole row in ascending order.
#include "system_builder.h"

#include <algorithm>

#include "gram_matrix.h"
#include "output_file.h"
#include "random_draws.h"
#include "system_file.h"

namespace gen_test_system::detail {

namespace {

// A thread pays for its start and its wake-ups only with enough of the Gram product to share:
// about 0.2 ms of one CPU's work each (docs/performance.md).
constexpr long long PRODUCTS_PER_THREAD = 2'500'000;

}  // namespace

int threads_for_order(int n, int threads) {
  // An order of 0 or less, only the order in its file, has none.
  const long long order = std::max(n, 0);
  const long long products = order * order * order / 2;
  return static_cast<int>(
      std::clamp<long long>(products / PRODUCTS_PER_THREAD, 1, threads_or_all(threads)));
}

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

void build_test_system(working_set& ws, int n, int threads) {
  build_test_system(ws.a, ws.system.m, ws.system.x, ws.system.b, n, threads);
  if (n > 0) ws.system.order = n;
}

void build_test_system(factor_matrix& a, matrix& m, vector& x, vector& b, int n, int threads) {
  if (n <= 0) return;
  threads = threads_for_order(n, threads);
  system_builder builder(a, m, x, b, n, threads);
  run_on_threads(threads, [&] {
    while (builder.run_one_task()) {
    }
  });
}

namespace {

// The rows as the builder makes them final, for the writer that forms the file meanwhile.
class rows_being_built : public row_source {
 public:
  explicit rows_being_built(system_builder& builder) : builder_(builder) {}
  void help() override {
    while (builder_.run_one_task()) {
    }
  }
  void wait_for_rows(int rows) override {
    while (builder_.rows_final().load() < rows && builder_.run_one_task()) {
    }
    builder_.rows_final().wait_at_least(rows);
  }
  std::span<char> spent() const override { return builder_.spent_factor(); }
  bool complete() const override { return false; }

 private:
  system_builder& builder_;
};

}  // namespace

int build_and_write_system(int fd, working_set& ws, int n, int threads) {
  threads = threads_for_order(n, threads);
  row_source built;
  if (n <= 0) return write_system(fd, {n, ws.system.m, ws.system.b}, built, threads, true);
  system_builder builder(ws, n, threads);
  rows_being_built rows(builder);
  const int error = write_system(fd, {n, ws.system.m, ws.system.b}, rows, threads, true);
  // A failed write may leave tasks unclaimed; the system is built all the same.
  rows.help();
  return error;
}

std::string build_and_write_system_file(output_file& out, working_set& ws, int n, int threads) {
  out.reserve(system_file_length(n));
  const int error = build_and_write_system(out.fd(), ws, n, threads);
  return error == 0 ? std::string() : out.write_failure(error);
}

}  // namespace gen_test_system::detail
