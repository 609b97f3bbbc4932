// Construction of the test system. Every digit of the system file is fixed here: the order of
// the draws, the single-precision step of the mapping, and the ascending order of every sum.
#include "test_system.h"

#include <cstdlib>

namespace {

// rand() yields 0 .. 2^31 - 1; the divisor is this constant, not RAND_MAX + 1.
constexpr float DRAW_DIVISOR = 2147483648.0f;
constexpr double DRAW_OFFSET = 0.5;
constexpr double DRAW_SCALE = 10.0;
constexpr int SOLUTION_PERIOD_UNIT = 100;

// Only the conversion to float rounds; the division by 2^31, the widening, the subtraction and
// the scaling are exact, so the entry is 10 * (f / 2^31 - 1/2) with f = r rounded to 24 bits.
double draw_entry() {
  const float f = static_cast<float>(std::rand());
  const float unit = f / DRAW_DIVISOR;
  return (static_cast<double>(unit) - DRAW_OFFSET) * DRAW_SCALE;
}

void draw_factor(matrix& a, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i][j] = draw_entry();
}

// m[i][j] is the ascending k-sum of a[i][k] * a[j][k], product and sum each rounded.
void form_gram(const matrix& a, matrix& m, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum = sum + a[i][k] * a[j][k];
      m[i][j] = sum;
    }
}

void fill_solution(vector& x, int n) {
  const int period = n / SOLUTION_PERIOD_UNIT;
  for (int i = 0; i < n; ++i) x[i] = i % period + 1;
}

void form_rhs(const matrix& m, const vector& x, vector& b, int n) {
  for (int i = 0; i < n; ++i) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum = sum + x[j] * m[i][j];
    b[i] = sum;
  }
}

}  // namespace

void build_test_system(working_set& ws, int n) {
  std::srand(RANDOM_SEED);
  if (n <= 0) return;
  draw_factor(ws.a, n);
  form_gram(ws.a, ws.m, n);
  fill_solution(ws.x, n);
  form_rhs(ws.m, ws.x, ws.b, n);
}
