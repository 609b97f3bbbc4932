// A block is swept by register tiles that read both of their operands from the panels of the
// factor. Each entry on or below the diagonal is stored once together with its mirror, so no two
// tiles write the same entry; M[i][j] and M[j][i] add the same products in the same order anyway.
// For the same reason a mirror formed on its own, its tiles reading the two panels the other way
// round, has the bits of the entry it mirrors.
#include "gram_matrix.h"

#include <algorithm>

namespace gen_test_system::detail {

namespace {

// The entries a panel pair keeps: on or below the diagonal (j <= i), or on or above it.
enum class triangle { lower, upper };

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

// Entries i0.., j0.. of the tile that lie in the leading n x n block on or above the diagonal.
void store_upper_tile(const double* out, int rows, int cols, int i0, int j0, int n,
                      piece_of_m piece) {
  for (int r = 0; r < rows && i0 + r < n; ++r) {
    const int i = i0 + r;
    for (int c = std::max(0, i - j0); c < cols && j0 + c < n; ++c)
      piece.at(i, j0 + c) = out[r * cols + c];
  }
}

const double* panel_at(const factor_panels& a, int row, int k) {
  return &a.at(row, k);
}

// The tiles of rows i0.. and columns j0.. (each a panel of the factor) that hold an entry of the
// leading n x n block in triangle T, with the place of each one's sums.
template <triangle T, typename Each>
void for_each_tile(const gram_kernel& kernel, int i0, int j0, int n, Each each) {
  int place = 0;
  for (int c = 0; c < PANEL_ROWS && j0 + c < n; c += kernel.cols) {
    for (int r = 0; r < PANEL_ROWS && i0 + r < n; r += kernel.rows) {
      const int i = i0 + r;
      const int j = j0 + c;
      const bool kept = T == triangle::lower ? i + kernel.rows > j : j + kernel.cols > i;
      if (kept) each(i, j, place);
      place += kernel.rows * kernel.cols;
    }
  }
}

// The entries of panel rows i0.. by panel columns j0.. in triangle T: every tile runs over one
// slice of k before any runs over the next, all slices adding in ascending k to the sums the last
// left. `store` then takes each tile's sums and its first row and column.
template <triangle T, typename Store>
void form_panel_pair(const factor_panels& a, int n, const gram_kernel& kernel, int i0, int j0,
                     Store store) {
  double sums[GRAM_TILE_MAX_ENTRIES] = {};
  for (int k = 0; k < n; k += kernel.k_slice) {
    const int slice = std::min(kernel.k_slice, n - k);
    for_each_tile<T>(kernel, i0, j0, n, [&](int i, int j, int place) {
      kernel.tile(panel_at(a, i, k), panel_at(a, j, k), slice, sums + place);
    });
  }
  for_each_tile<T>(kernel, i0, j0, n, [&](int i, int j, int place) { store(sums + place, i, j); });
}

// The first and end row of band `band` in the leading n x n block.
int band_first(int band) {
  return band * GRAM_BLOCK;
}
int band_end(int band, int n) {
  return std::min(n, (band + 1) * GRAM_BLOCK);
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
void form_gram_block(const factor_panels& a, matrix& m, int n, const gram_kernel& kernel,
                     gram_block block) {
  const int i_end = band_end(block.row_band, n);
  const int j_end = band_end(block.column_band, n);
  for (int j0 = band_first(block.column_band); j0 < j_end; j0 += PANEL_ROWS) {
    // Pairs wholly above the diagonal are skipped.
    for (int i0 = std::max(band_first(block.row_band), j0); i0 < i_end; i0 += PANEL_ROWS) {
      form_panel_pair<triangle::lower>(a, n, kernel, i0, j0, [&](const double* sums, int i, int j) {
        store_tile(sums, kernel.rows, kernel.cols, i, j, n, m);
      });
    }
  }
}

void form_gram_block_mirror(const factor_panels& a, piece_of_m out, int n,
                            const gram_kernel& kernel, gram_block block) {
  const int i_end = band_end(block.column_band, n);
  const int j_end = band_end(block.row_band, n);
  for (int i0 = band_first(block.column_band); i0 < i_end; i0 += PANEL_ROWS) {
    // Pairs wholly below the diagonal are skipped.
    for (int j0 = std::max(band_first(block.row_band), i0); j0 < j_end; j0 += PANEL_ROWS) {
      form_panel_pair<triangle::upper>(a, n, kernel, i0, j0, [&](const double* sums, int i, int j) {
        store_upper_tile(sums, kernel.rows, kernel.cols, i, j, n, out);
      });
    }
  }
}

}  // namespace gen_test_system::detail
