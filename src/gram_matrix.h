// The system matrix M = A * A^T, formed one triangle at a time and mirrored.
#pragma once

#include <cstddef>

#include "gram_kernel.h"
#include "test_system.h"

namespace gen_test_system::detail {

// The lower triangle of M is cut into square blocks of GRAM_BLOCK rows and columns. A multiple of
// every kernel's tile and of a panel, so that tiles never straddle blocks.
inline constexpr int GRAM_BLOCK = 48;
static_assert(GRAM_BLOCK % PANEL_ROWS == 0);

struct gram_block {
  int row_band;     // rows row_band * GRAM_BLOCK ..
  int column_band;  // columns column_band * GRAM_BLOCK .., never above row_band
};

// Bands of GRAM_BLOCK rows in the leading n x n block, the last one possibly shorter.
int gram_bands(int n);
// The blocks on or below the diagonal: bands * (bands + 1) / 2.
int gram_blocks(int n);
// Block t, counting column band by column band and, within one, from the diagonal down: column
// band c is complete, and rows of band c are final, once blocks of columns 0 .. c are formed.
gram_block gram_block_at(int t, int n);

// The entries of `block` on or below the diagonal and their mirrors, each the ascending k-sum of
// a[i][k] * a[j][k]. Blocks write disjoint entries, so any of them may be formed at the same time.
void form_gram_block(const factor_panels& a, matrix& m, int n, const gram_kernel& kernel,
                     gram_block block);

// A piece of M kept apart from M while M's own rows still hold the factor: entry (i, j), for i
// from first_row and j from first_column, is at data[(i - first_row) * stride + (j -
// first_column)].
struct piece_of_m {
  double* data;
  int first_row;
  int first_column;
  int stride;
  double& at(int i, int j) const {
    return data[static_cast<std::ptrdiff_t>(i - first_row) * stride + (j - first_column)];
  }
};

// The mirrors of `block`'s entries alone, on or right of the diagonal, in the rows of its column
// band and the columns of its row band (where `out` starts), with the same bits as form_gram_block
// gives them. Reads only the factor's rows of the block's two bands.
void form_gram_block_mirror(const factor_panels& a, piece_of_m out, int n,
                            const gram_kernel& kernel, gram_block block);

}  // namespace gen_test_system::detail
