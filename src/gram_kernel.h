// The register tile of the Gram matrix A * A^T, with one variant for each instruction set.
#pragma once

#include <span>

#include "test_system.h"

namespace gen_test_system::detail {

// Adds to out[r * cols + c], in ascending k for k < n, each row_panel[k][r] * col_panel[k][c],
// where a panel holds PANEL_ROWS entries for each k (factor_matrix): each lane of a vector is its
// own entry, each product and each sum rounded on its own. From zero, or from the sum of the
// earlier k that the same call left, every entry has the digits of the plain in-order sum.
using gram_tile_fn = void (*)(const double* row_panel, const double* col_panel, int n, double* out);

struct gram_kernel {
  // The instruction set and the tile's shape, such as "avx512_8x16".
  const char* name;
  gram_tile_fn tile;
  int rows;
  int cols;
  // How many k a pair of panels is summed over before its tiles go on to the next ones: few enough
  // that both panels stay in the first-level cache while every tile of the pair reads them (2
  // panels of 16 rows by 128 k are 32 KiB), or all of them where a tile is wide enough that the
  // pair has few tiles, which the prefetcher then serves as well.
  int k_slice;
  // Whether this CPU can run the tile.
  bool (*supported)();
};

// Every tile lies within one panel of rows and one panel of columns of the factor, so a buffer of
// this many entries serves every kernel.
inline constexpr int GRAM_TILE_MAX_ENTRIES = PANEL_ROWS * PANEL_ROWS;

// The kernels this CPU can run, widest first: the first is the one to use, the last is the
// baseline every CPU of the target has.
std::span<const gram_kernel> runnable_gram_kernels();

}  // namespace gen_test_system::detail
