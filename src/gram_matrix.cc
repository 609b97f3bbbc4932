// The lower triangle of M is cut into square blocks of BLOCK rows and columns, taken row band by
// row band so that a block can start as soon as the rows of A it reads have been drawn. A block is
// swept by register tiles that read both of their operands from the panels of the factor. Each
// entry on or below the diagonal is stored once together with its mirror, so no two tiles write
// the same entry; M[i][j] and M[j][i] add the same products in the same order anyway.
#include "gram_matrix.h"

#include <algorithm>
#include <atomic>

#include "parallel.h"

namespace {

// A multiple of every kernel's tile and of a panel, so that tiles never straddle blocks.
constexpr int BLOCK = 48;
static_assert(BLOCK % PANEL_ROWS == 0);

// While rows are still being drawn, a few threads keep up with the draws: a band of blocks costs
// about as much to form on one thread as its rows cost to draw. The other threads sleep until the
// last row is in, since waking every thread for every band would slow the thread that draws.
constexpr int EARLY_FORMERS = 3;

void wait_until_at_least(const std::atomic<int>& value, int wanted) {
  for (int seen = value.load(); seen < wanted; seen = value.load()) value.wait(seen);
}

// Entries i0.., j0.. of the tile that lie in the leading n x n block on or below the diagonal.
void store_tile(const double* out, int rows, int cols, int i0, int j0, int n, matrix& m) {
  for (int r = 0; r < rows && i0 + r < n; ++r) {
    const int i = i0 + r;
    for (int c = 0; c < cols && j0 + c <= i; ++c) {
      const int j = j0 + c;
      m[i][j] = out[r * cols + c];
      m[j][i] = out[r * cols + c];
    }
  }
}

const double* panel_at(const factor_matrix& a, int row) {
  return &a.panels[row / PANEL_ROWS][0][row % PANEL_ROWS];
}

// The entries of block (bi, bj), bj <= bi, on or below the diagonal. Rows past n within the last
// panel exist in the factor; the entries they give are dropped.
void form_block(const factor_matrix& a, matrix& m, int n, const gram_kernel& kernel, int bi,
                int bj) {
  double out[GRAM_TILE_MAX_ROWS * GRAM_TILE_MAX_COLS];
  const int i_end = std::min(n, (bi + 1) * BLOCK);
  const int j_end = std::min(n, (bj + 1) * BLOCK);
  for (int j0 = bj * BLOCK; j0 < j_end; j0 += kernel.cols) {
    // Tiles wholly above the diagonal are skipped.
    for (int i0 = std::max(bi * BLOCK, j0 - j0 % kernel.rows); i0 < i_end; i0 += kernel.rows) {
      kernel.tile(panel_at(a, i0), panel_at(a, j0), n, out);
      store_tile(out, kernel.rows, kernel.cols, i0, j0, n, m);
    }
  }
}

}  // namespace

void form_gram(factor_matrix& a, matrix& m, int n, const gram_kernel& kernel, int threads,
               const std::function<void(int row)>& fill_row) {
  if (n <= 0) return;
  const int bands = (n + BLOCK - 1) / BLOCK;
  const int blocks = bands * (bands + 1) / 2;
  std::atomic<int> rows_ready{fill_row ? 0 : n};
  // The sleepers' own word, so that waking the early formers for each band leaves them asleep.
  std::atomic<int> all_rows_ready{fill_row ? 0 : 1};
  std::atomic<int> next_role{fill_row ? 0 : 1};
  std::atomic<int> next_block{0};
  run_on_threads(std::min(threads, blocks), [&] {
    const int role = next_role++;
    if (role == 0) {
      for (int i = 0; i < n; ++i) {
        fill_row(i);
        if ((i + 1) % BLOCK == 0 || i + 1 == n) {
          rows_ready = i + 1;
          rows_ready.notify_all();
        }
      }
      all_rows_ready = 1;
      all_rows_ready.notify_all();
    } else if (role > EARLY_FORMERS) {
      wait_until_at_least(all_rows_ready, 1);
    }
    // Blocks are numbered band by band: band bi holds blocks (bi, 0) .. (bi, bi).
    for (int t = next_block++, bi = 0, band_start = 0; t < blocks; t = next_block++) {
      while (t >= band_start + bi + 1) band_start += ++bi;
      wait_until_at_least(rows_ready, std::min(n, (bi + 1) * BLOCK));
      form_block(a, m, n, kernel, bi, t - band_start);
    }
  });
}
