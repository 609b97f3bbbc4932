// The tile kernel and its variants, side by side: one body, compiled for each instruction set by
// inlining it into a function with that target. The table at the end is the only list of kernels:
// each row's shape, name and test of the CPU come from its instruction set and its tile shape.
#include "gram_kernel.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace gen_test_system::detail {

namespace {

// Plain GCC vector extensions: the compiler lowers them for any target, so the baseline kernel
// needs no intrinsics and builds wherever GCC does.
typedef double v2d __attribute__((vector_size(16)));
#if defined(__x86_64__)
typedef double v4d __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));
#endif

// A tile is R rows by NV vectors of V. The accumulators stay in registers: R * NV of them, plus NV
// panel vectors, one broadcast row value and one product must fit the register file.
template <typename V, int R, int NV>
struct tile_shape {
  using vector = V;
  static constexpr int LANES = sizeof(V) / sizeof(double);
  static constexpr int ROWS = R;
  static constexpr int VECTORS = NV;
  static constexpr int COLS = NV * LANES;
};

template <class S>
inline __attribute__((always_inline)) void tile_body(const double* row_panel,
                                                     const double* col_panel, int n, double* out) {
  using V = typename S::vector;
  V acc[S::ROWS][S::VECTORS];
  std::memcpy(acc, out, sizeof acc);
  for (int k = 0; k < n; ++k) {
    const double* rows = row_panel + k * PANEL_ROWS;
    V b[S::VECTORS];
#pragma GCC unroll 8
    for (int v = 0; v < S::VECTORS; ++v) {
      std::memcpy(&b[v], col_panel + k * PANEL_ROWS + v * S::LANES, sizeof(V));
    }
    // Each lane is its own entry of M; k ascends and the product is rounded before it is added
    // (-ffp-contract=off), so every lane has the digits of the plain in-order sum.
#pragma GCC unroll 8
    for (int r = 0; r < S::ROWS; ++r) {
#pragma GCC unroll 8
      for (int v = 0; v < S::VECTORS; ++v) acc[r][v] = acc[r][v] + rows[r] * b[v];
    }
  }
  std::memcpy(out, acc, sizeof acc);
}

// An instruction set: its name, whether this CPU has it, and the body compiled for it.

// What every CPU of the target has, so the body is compiled as it is: SSE2 on x86-64, Advanced
// SIMD (NEON) on aarch64, whatever the compiler makes of the vectors elsewhere.
struct baseline_isa {
#if defined(__x86_64__)
  static constexpr char NAME[] = "sse2";
#elif defined(__aarch64__)
  static constexpr char NAME[] = "neon";
#else
  static constexpr char NAME[] = "generic";
#endif
  static bool supported() {
    return true;
  }
  template <class S>
  static void tile(const double* row_panel, const double* col_panel, int n, double* out) {
    tile_body<S>(row_panel, col_panel, n, out);
  }
};

#if defined(__x86_64__)
struct avx2_isa {
  static constexpr char NAME[] = "avx2";
  static bool supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
  }
  template <class S>
  __attribute__((target("avx2"))) static void tile(const double* row_panel, const double* col_panel,
                                                   int n, double* out) {
    tile_body<S>(row_panel, col_panel, n, out);
  }
};

struct avx512_isa {
  static constexpr char NAME[] = "avx512";
  static bool supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f");
  }
  template <class S>
  __attribute__((target("avx512f"))) static void tile(const double* row_panel,
                                                      const double* col_panel, int n, double* out) {
    tile_body<S>(row_panel, col_panel, n, out);
  }
};
#endif

constexpr char* put_text(char* at, std::string_view text) {
  for (const char c : text) *at++ = c;
  return at;
}

constexpr int decimal_digits(int value) {
  return value < 10 ? 1 : 1 + decimal_digits(value / 10);
}

constexpr char* put_number(char* at, int value) {
  if (value >= 10) at = put_number(at, value / 10);
  *at = static_cast<char>('0' + value % 10);
  return at + 1;
}

// "isa_ROWSxCOLS", formed from the row itself so that a name cannot disagree with its tile.
template <class ISA, class S>
inline constexpr auto KERNEL_NAME = [] {
  // sizeof NAME counts its terminating zero, which the name keeps.
  std::array<char, sizeof ISA::NAME + 2 + decimal_digits(S::ROWS) + decimal_digits(S::COLS)> text{};
  char* at = put_text(text.data(), ISA::NAME);
  at = put_number(put_text(at, "_"), S::ROWS);
  put_number(put_text(at, "x"), S::COLS);
  return text;
}();

template <class ISA, class S>
constexpr gram_kernel kernel_row(int k_slice) {
  return {KERNEL_NAME<ISA, S>.data(),
          &ISA::template tile<S>,
          S::ROWS,
          S::COLS,
          k_slice,
          &ISA::supported};
}

// Whole panels at a time: no slices.
constexpr int ALL_K = MAX_ORDER;

// Widest first; the baseline last, so that some kernel always runs. The slices of k as measured
// (docs/performance.md): 128 took the AVX2 tiles 0.67x the time of whole panels and cost the
// other two 5%.
constexpr gram_kernel ALL_KERNELS[] = {
#if defined(__x86_64__)
    // 16 accumulators of 32 zmm registers.
    kernel_row<avx512_isa, tile_shape<v8d, 8, 2>>(ALL_K),
    // 8 accumulators of 16 ymm registers; tiles must also divide a panel of the factor.
    kernel_row<avx2_isa, tile_shape<v4d, 4, 2>>(128),
#endif
    // 8 accumulators of 16 xmm registers, or of 32 NEON registers.
    kernel_row<baseline_isa, tile_shape<v2d, 4, 2>>(ALL_K),
};

// A tile lies within one panel of rows and one panel of columns of the factor; k goes on.
constexpr bool fits_buffers(const gram_kernel& k) {
  return PANEL_ROWS % k.rows == 0 && PANEL_ROWS % k.cols == 0 && k.k_slice > 0;
}
static_assert(std::ranges::all_of(ALL_KERNELS, fits_buffers));

}  // namespace

std::span<const gram_kernel> runnable_gram_kernels() {
  // The CPU is asked once.
  struct kept_kernels {
    std::array<gram_kernel, std::size(ALL_KERNELS)> rows;
    std::size_t count;
  };
  static const kept_kernels runnable = [] {
    kept_kernels kept{};
    for (const gram_kernel& kernel : ALL_KERNELS)
      if (kernel.supported()) kept.rows[kept.count++] = kernel;
    return kept;
  }();
  return std::span<const gram_kernel>(runnable.rows).first(runnable.count);
}

}  // namespace gen_test_system::detail
