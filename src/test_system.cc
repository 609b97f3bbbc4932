// Construction of the test system. Every digit of the system file is fixed here: the order of
// the draws, the single-precision step of the mapping, and the ascending order of every sum.
#include "test_system.h"

#include <cstdlib>

#include "gram_matrix.h"
#include "parallel.h"

namespace {

// rand() yields 0 .. 2^31 - 1; the divisor is this constant, not RAND_MAX + 1.
constexpr float DRAW_DIVISOR = 2147483648.0f;
constexpr double DRAW_OFFSET = 0.5;
constexpr double DRAW_SCALE = 10.0;
constexpr int SOLUTION_PERIOD_UNIT = 100;

}  // namespace

// Only the conversion to float rounds; the division by 2^31, the widening, the subtraction and
// the scaling are exact, so the entry is 10 * (f / 2^31 - 1/2) with f = r rounded to 24 bits.
double draw_entry() {
  const float f = static_cast<float>(std::rand());
  const float unit = f / DRAW_DIVISOR;
  return (static_cast<double>(unit) - DRAW_OFFSET) * DRAW_SCALE;
}

void fill_solution(vector& x, int n) {
  const int period = n / SOLUTION_PERIOD_UNIT;
  for (int i = 0; i < n; ++i) x[i] = i % period + 1;
}

// Since m[i][j] and m[j][i] are one value, row j of m serves as column j: the sums of all i advance
// together, one j at a time, each still in ascending order, which lets the compiler keep several
// entries of b in one vector.
void form_rhs(const matrix& m, const vector& x, vector& b, int n) {
  for (int i = 0; i < n; ++i) b[i] = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) b[i] = b[i] + x[j] * m[j][i];
}

void build_test_system(working_set& ws, int n) {
  std::srand(RANDOM_SEED);
  if (n <= 0) return;
  // The draws fill A row by row on one thread while the others form the blocks of M whose rows
  // are already drawn.
  form_gram(ws.a, ws.m, n, runnable_gram_kernels().front(), available_cpus(), [&](int i) {
    for (int j = 0; j < n; ++j) ws.a.at(i, j) = draw_entry();
  });
  fill_solution(ws.x, n);
  form_rhs(ws.m, ws.x, ws.b, n);
}
