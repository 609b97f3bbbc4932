// A block is swept by register tiles that read both of their operands from the panels of the
// factor. Each entry on or below the diagonal is stored once together with its mirror, so no two
// tiles write the same entry; M[i][j] and M[j][i] add the same products in the same order anyway.
#include "gram_matrix.h"

#include <algorithm>

namespace gen_test_system::detail {

namespace {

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

const double* panel_at(const factor_matrix& a, int row, int k) {
  return &a.panels[row / PANEL_ROWS][k][row % PANEL_ROWS];
}

// The tiles of rows i0.. and columns j0.. (each a panel of the factor) that hold an entry of the
// leading n x n block on or below the diagonal, with the place of each one's sums.
template <typename Each>
void for_each_tile(const gram_kernel& kernel, int i0, int j0, int n, Each each) {
  int place = 0;
  for (int c = 0; c < PANEL_ROWS && j0 + c < n; c += kernel.cols) {
    for (int r = 0; r < PANEL_ROWS && i0 + r < n; r += kernel.rows) {
      if (i0 + r + kernel.rows > j0 + c) each(i0 + r, j0 + c, place);
      place += kernel.rows * kernel.cols;
    }
  }
}

// The entries of panel rows i0.. by panel columns j0..: every tile runs over one slice of k
// before any runs over the next, all slices adding in ascending k to the sums the last left.
void form_panel_pair(const factor_matrix& a, matrix& m, int n, const gram_kernel& kernel, int i0,
                     int j0) {
  double sums[GRAM_TILE_MAX_ENTRIES] = {};
  for (int k = 0; k < n; k += kernel.k_slice) {
    const int slice = std::min(kernel.k_slice, n - k);
    for_each_tile(kernel, i0, j0, n, [&](int i, int j, int place) {
      kernel.tile(panel_at(a, i, k), panel_at(a, j, k), slice, sums + place);
    });
  }
  for_each_tile(kernel, i0, j0, n, [&](int i, int j, int place) {
    store_tile(sums + place, kernel.rows, kernel.cols, i, j, n, m);
  });
}

}  // namespace

int gram_bands(int n) {
  return n <= 0 ? 0 : (n + GRAM_BLOCK - 1) / GRAM_BLOCK;
}

int gram_blocks(int n) {
  const int bands = gram_bands(n);
  return bands * (bands + 1) / 2;
}

gram_block gram_block_at(int t, int n) {
  const int bands = gram_bands(n);
  int column = 0;
  // Column band c holds the bands - c blocks from the diagonal down.
  while (t >= bands - column) t -= bands - column++;
  return {column + t, column};
}

// Rows past n within the last panel exist in the factor; the entries they give are dropped.
void form_gram_block(const factor_matrix& a, matrix& m, int n, const gram_kernel& kernel,
                     gram_block block) {
  const int i_end = std::min(n, (block.row_band + 1) * GRAM_BLOCK);
  const int j_end = std::min(n, (block.column_band + 1) * GRAM_BLOCK);
  for (int j0 = block.column_band * GRAM_BLOCK; j0 < j_end; j0 += PANEL_ROWS) {
    // Pairs wholly above the diagonal are skipped.
    for (int i0 = std::max(block.row_band * GRAM_BLOCK, j0); i0 < i_end; i0 += PANEL_ROWS)
      form_panel_pair(a, m, n, kernel, i0, j0);
  }
}

}  // namespace gen_test_system::detail
