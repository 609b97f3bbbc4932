// A plain build of the system file, written as literally as possible: the loops in their
// textbook order and fprintf for every record. The fast program must match it byte for byte.
#pragma once

#include <cstddef>
#include <cstdio>

// The textbook Gram loop, m(i, j) = the ascending k-sum of a(i, k) * a(j, k) over every i and j,
// for factors and results in any layout: a(i, k) reads an entry, m(i, j) names one.
template <typename factor, typename result>
void plain_gram(const factor& a, result& m, int n) {
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) {
      double sum = 0.0;
      for (int k = 0; k < n; k++) sum = sum + a(i, k) * a(j, k);
      m(i, j) = sum;
    }
}

// Prints the order, then m (row i at m + i * stride) and b of order n, as the system file holds
// them, with fprintf for every record: the text oracle of every test.
void print_plain_records(std::FILE* f, int n, const double* m, std::size_t stride, const double* b);

// The system of order n, built plainly: m row by row with leading dimension n, then b.
void plain_system(int n, double* m, double* b);

// Writes the system file of order n to `path`; returns false if it could not be written.
bool write_plain_system_file(const char* path, int n);
