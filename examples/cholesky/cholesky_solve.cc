// Reads a system file, solves it by a Cholesky factorization of its own and prints how close the
// answer comes, as the library scores it.   cholesky_solve SYSTEM_FILE
#include <gen_test_system/gen_test_system.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// M = L L^T, L overwriting the lower triangle of m (row by row, n x n); false if M is not
// positive definite.
bool factor(std::vector<double>& m, int n) {
  for (int j = 0; j < n; ++j) {
    double d = m[j * n + j];
    for (int k = 0; k < j; ++k) d -= m[j * n + k] * m[j * n + k];
    if (!(d > 0.0)) return false;
    m[j * n + j] = std::sqrt(d);
    for (int i = j + 1; i < n; ++i) {
      double s = m[i * n + j];
      for (int k = 0; k < j; ++k) s -= m[i * n + k] * m[j * n + k];
      m[i * n + j] = s / m[j * n + j];
    }
  }
  return true;
}

// Solves L L^T x = b in place of b.
void substitute(const std::vector<double>& l, int n, std::vector<double>& b) {
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < i; ++k) b[i] -= l[i * n + k] * b[k];
    b[i] /= l[i * n + i];
  }
  for (int i = n - 1; i >= 0; --i) {
    for (int k = i + 1; k < n; ++k) b[i] -= l[k * n + i] * b[k];
    b[i] /= l[i * n + i];
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cholesky_solve SYSTEM_FILE\n");
    return 2;
  }
  gen_test_system::test_system system;
  if (const auto e = gen_test_system::read_test_system(argv[1], system)) {
    std::fprintf(stderr, "cholesky_solve: %s\n", e.message.c_str());
    return 2;
  }
  std::vector<double> l = system.m, x = system.b;
  if (!factor(l, system.order)) {
    std::fprintf(stderr, "cholesky_solve: M is not positive definite\n");
    return 1;
  }
  substitute(l, system.order, x);
  gen_test_system::score score;
  if (const auto e = gen_test_system::score_solution(system, x, score)) {
    std::fprintf(stderr, "cholesky_solve: %s\n", e.message.c_str());
    return 2;
  }
  std::printf("order %d: largest error %.3e, scaled residual %.3g, forward error ratio %.3g: %s\n",
              system.order, score.largest_error, score.scaled_residual, score.forward_error_ratio,
              score.passed() ? "PASSED" : "FAILED");
  return score.passed() ? 0 : 1;
}
