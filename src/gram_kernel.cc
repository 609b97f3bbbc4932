// The tile kernel and its variants, side by side: one body, compiled for each instruction set by
// inlining it into a function with that target. Which variant runs is decided here alone.
#include "gram_kernel.h"

#include <cstring>

namespace {

typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));

// A tile is R rows by NV vectors of V. The accumulators stay in registers: R * NV of them, plus NV
// panel vectors, one broadcast row value and one product must fit the register file.
template <typename V, int R, int NV>
inline __attribute__((always_inline)) void tile_body(const double* row_panel,
                                                     const double* col_panel, int n, double* out) {
  constexpr int W = sizeof(V) / sizeof(double);
  V acc[R][NV] = {};
  for (int k = 0; k < n; ++k) {
    const double* rows = row_panel + k * PANEL_ROWS;
    V b[NV];
#pragma GCC unroll 8
    for (int v = 0; v < NV; ++v) std::memcpy(&b[v], col_panel + k * PANEL_ROWS + v * W, sizeof(V));
      // Each lane is its own entry of M; k ascends and the product is rounded before it is added
      // (-ffp-contract=off), so every lane has the digits of the plain in-order sum.
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
#pragma GCC unroll 8
      for (int v = 0; v < NV; ++v) acc[r][v] = acc[r][v] + rows[r] * b[v];
    }
  }
  std::memcpy(out, acc, sizeof acc);
}

// 16 accumulators of 32 zmm registers.
__attribute__((target("avx512f"))) void tile_avx512(const double* row_panel,
                                                    const double* col_panel, int n, double* out) {
  tile_body<v8d, 8, 2>(row_panel, col_panel, n, out);
}

// 8 accumulators of 16 ymm registers; tiles must also divide a panel of the factor.
__attribute__((target("avx2"))) void tile_avx2(const double* row_panel, const double* col_panel,
                                               int n, double* out) {
  tile_body<v4d, 4, 2>(row_panel, col_panel, n, out);
}

// Every x86-64 has SSE2: 8 accumulators of 16 xmm registers.
void tile_sse2(const double* row_panel, const double* col_panel, int n, double* out) {
  tile_body<v2d, 4, 2>(row_panel, col_panel, n, out);
}

constexpr gram_kernel AVX512 = {"avx512f", tile_avx512, 8, 16};
constexpr gram_kernel AVX2 = {"avx2", tile_avx2, 4, 8};
constexpr gram_kernel SSE2 = {"sse2", tile_sse2, 4, 4};
constexpr gram_kernel ALL_KERNELS[] = {AVX512, AVX2, SSE2};

// A tile lies within one panel of rows and one panel of columns of the factor.
constexpr bool fits_buffers(const gram_kernel& k) {
  return k.rows <= GRAM_TILE_MAX_ROWS && k.cols <= GRAM_TILE_MAX_COLS && PANEL_ROWS % k.rows == 0 &&
         PANEL_ROWS % k.cols == 0;
}
static_assert(fits_buffers(AVX512) && fits_buffers(AVX2) && fits_buffers(SSE2));

}  // namespace

std::span<const gram_kernel> runnable_gram_kernels() {
  // The CPU is asked once; the kernels it cannot run are the leading ones of the table.
  static const int first = [] {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return 0;
    if (__builtin_cpu_supports("avx2")) return 1;
    return 2;
  }();
  return std::span<const gram_kernel>(ALL_KERNELS).subspan(first);
}
