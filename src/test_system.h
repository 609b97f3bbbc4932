// The working set of a run and the two stages that fill and write it.
#pragma once

#include <cstddef>
#include <string>

#include "gen_test_system/gen_test_system.h"

namespace gen_test_system::detail {

// The orders served, as the public interface states them: 700 is the capacity of every matrix and
// vector, and the known solution repeats with period floor(n/100), which must be at least 1.
using gen_test_system::MAX_ORDER;
using gen_test_system::MIN_ORDER;
// Whether a system of order n has entries, of an order this program generates.
inline constexpr bool has_served_entries(long long n) {
  return n >= MIN_ORDER && n <= MAX_ORDER;
}
// Whether n is an order served: one with entries, or 0 or less for a file of only the order.
inline constexpr bool served(long long n) {
  return n <= 0 || has_served_entries(n);
}
// Whether n is an order served for a system made of `options` (null: the default's): with a
// solution other than the rule's, every order from 1 to MAX_ORDER has entries.
inline bool served_by(long long n, const system_options* options) {
  return served(n) ||
         (options != nullptr && options->solution != solution_kind::rule && n <= MAX_ORDER);
}
// What a refusal of an order says is accepted. Inline, so that a command compiled beside a shared
// library, whose internals it does not see, says the same.
inline std::string order_accepted() {
  return "the order must be a whole number from " + std::to_string(MIN_ORDER) + " to " +
         std::to_string(MAX_ORDER) + ", or 0 or less for a file holding only the order";
}
inline constexpr unsigned RANDOM_SEED = gen_test_system::DEFAULT_SEED;

using matrix = double[MAX_ORDER][MAX_ORDER];
using vector = double[MAX_ORDER];

// The rows of a matrix where it lies: the stages' own fixed arrays, or a caller's buffer of any
// leading dimension, read without a copy. m[i][j] reads as it does on a matrix.
struct matrix_rows {
  const double* data;
  std::size_t stride;
  matrix_rows(const matrix& m) : data(m[0]), stride(MAX_ORDER) {}  // NOLINT: a matrix is its rows
  matrix_rows(const double* first, std::size_t leading_dimension)
      : data(first), stride(leading_dimension) {}
  const double* operator[](int i) const { return data + static_cast<std::size_t>(i) * stride; }
};

// The factor matrix is kept in panels of PANEL_ROWS rows, each stored column by column, so that
// the kernel that forms A * A^T reads the entries of several rows at one k side by side, as a
// vector, straight from where they were drawn. A[i][k] is panels[i / PANEL_ROWS][k][i %
// PANEL_ROWS].
inline constexpr int PANEL_ROWS = 16;
inline constexpr int FACTOR_PANELS = (MAX_ORDER + PANEL_ROWS - 1) / PANEL_ROWS;
struct factor_matrix {
  double panels[FACTOR_PANELS][MAX_ORDER][PANEL_ROWS];
  double& at(int i, int k) { return panels[i / PANEL_ROWS][k][i % PANEL_ROWS]; }
  double at(int i, int k) const { return panels[i / PANEL_ROWS][k][i % PANEL_ROWS]; }
};

// Where each panel of a factor lies: in a factor_matrix, or each where its builder placed it, such
// as in the rows of M that it will become. at(i, k) is the entry that factor_matrix::at names.
struct factor_panels {
  using panel = double[MAX_ORDER][PANEL_ROWS];
  panel* panels[FACTOR_PANELS] = {};
  factor_panels() = default;
  factor_panels(factor_matrix& a) {  // NOLINT(google-explicit-constructor): a factor is its panels
    for (int p = 0; p < FACTOR_PANELS; ++p) panels[p] = &a.panels[p];
  }
  double& at(int i, int k) const { return (*panels[i / PANEL_ROWS])[k][i % PANEL_ROWS]; }
};

// A linear system M x = b of a given order together with its known solution x, as the generator
// builds it and the checker reads it: only the leading order x order block of m (row by row) and
// the first order entries of x and b are used.
struct linear_system {
  int order = 0;
  matrix m;  // system matrix a * a^T
  vector x;  // known solution
  vector b;  // right-hand side m * x
};

// Reserved once at full capacity whatever the order. The pages come in this order, the factor's
// first since the draws write it first.
struct working_set {
  factor_matrix a;  // factor matrix
  linear_system system;
};

// A working set for one run: on 2 MiB pages where the kernel offers them, each brought in by the
// thread that first writes it. Given back when it goes out of scope.
class reserved_working_set {
 public:
  // get() is null, with errno set, if the memory could not be had.
  reserved_working_set();
  ~reserved_working_set();
  reserved_working_set(const reserved_working_set&) = delete;
  reserved_working_set& operator=(const reserved_working_set&) = delete;
  working_set* get() const { return ws_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mapping_bytes_ = 0;
  working_set* ws_ = nullptr;
};

// For an order from MIN_ORDER to MAX_ORDER, fills a, m, x and b on up to `threads` threads
// (0: every CPU this process may use). An order of zero or less leaves the working set as it is.
// The draws are the program's own (random_draws.h): the caller's rand() is neither reseeded nor
// advanced.
void build_test_system(working_set& ws, int n, int threads = 0);
// The same into arrays given one by one; a is only the builder's.
void build_test_system(factor_matrix& a, matrix& m, vector& x, vector& b, int n, int threads = 0);

// The known solution: x[i] = (i mod floor(n/100)) + 1, for an order of at least MIN_ORDER.
void fill_solution(vector& x, int n);

// b = m * x, each b[i] the ascending j-sum of x[j] * m[i][j] with every product and sum rounded
// on its own. m must be symmetric bit for bit, as every system matrix is.
void form_rhs(matrix_rows m, const double* x, double* b, int n);
// The same for first <= i < last only: rows of m past those may still be forming.
void form_rhs_rows(matrix_rows m, const double* x, double* b, int n, int first, int last);
// The same sums, read along rows first .. last - 1 themselves, which must be whole: for a builder
// whose later rows do not yet hold their parts left of the diagonal.
void form_rhs_along_rows(matrix_rows m, const double* x, double* b, int n, int first, int last);

// Writes the order, m and b as the system file `name`. Returns an empty string on success,
// otherwise what went wrong, naming the file. An existing regular file is replaced only once the
// new one is whole.
std::string write_system_file(const char* name, int n, matrix_rows m, const double* b,
                              int threads = 0);
// The same to an output that is open; committing it is the caller's.
class output_file;
std::string write_system_file(output_file& out, int n, matrix_rows m, const double* b,
                              int threads = 0);
// Builds the system of order n in ws and writes it to `out` as it is built (build_and_write_system
// in system_builder.h), in place of build_test_system and then write_system_file. `out` must be
// private: opened before the computation, it is seen by no reader before its commit.
std::string build_and_write_system_file(output_file& out, working_set& ws, int n, int threads = 0);

}  // namespace gen_test_system::detail
