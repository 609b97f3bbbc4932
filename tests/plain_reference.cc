/*
 * Builds a reference system with simple loops in static arrays, then copies it out or prints it as
 * text. Each build overwrites those arrays, so calls must not overlap. Orders above CAPACITY would
 * overrun them.
 */
#include "plain_reference.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int CAPACITY = 700;
double a[CAPACITY][CAPACITY];
double m[CAPACITY][CAPACITY];
double x[CAPACITY];
double b[CAPACITY];

// The plain build into the arrays above, at their capacity's leading dimension.
void build_plain_system(int n) {
  // Reseeding restarts the sequence, so repeated builds of one order agree.
  std::srand(853);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      // A float holds 24 significant bits, so draws near 2^31 round up to it and r can reach 1.0,
      // making the entry 5.0.
      float r = (float)std::rand();
      r = r / 2147483648.0f;
      a[i][j] = ((double)r - 0.5) * 10.0;
    }
  auto factor = [](int i, int k) { return a[i][k]; };
  auto product = [](int i, int j) -> double& { return m[i][j]; };
  plain_gram(factor, product, n);
  // Needs n >= 100, or the divisor is zero. Order 700 repeats 1 to 7; orders 100 to 199 give all
  // ones.
  for (int i = 0; i < n; i++) x[i] = (double)(i % (n / 100) + 1);
  for (int i = 0; i < n; i++) {
    b[i] = 0.0;
    for (int j = 0; j < n; j++) b[i] = b[i] + x[j] * m[i][j];
  }
}

}  // namespace

void plain_system(int n, double* m_out, double* b_out) {
  build_plain_system(n);
  for (int i = 0; i < n; i++) {
    for (int j = 0; j < n; j++) m_out[i * n + j] = m[i][j];
    b_out[i] = b[i];
  }
}

bool write_plain_system_file(const char* path, int n) {
  build_plain_system(n);
  std::FILE* f = std::fopen(path, "wt");
  if (f == nullptr) return false;
  // Rows lie CAPACITY apart whatever n is.
  print_plain_records(f, n, m[0], CAPACITY, b);
  // Closing flushes buffered text, which can still fail.
  return std::fclose(f) == 0;
}

void print_plain_records(std::FILE* f, int n, const double* m, std::size_t stride,
                         const double* b) {
  std::fprintf(f, "%d", n);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) std::fprintf(f, "\n%3d %3d % .20e", i, j, m[i * stride + j]);
  for (int i = 0; i < n; i++) std::fprintf(f, "\n%3d % .20e", i, b[i]);
}
