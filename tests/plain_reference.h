// A plain build of the system file, written as literally as possible: the loops in their
// textbook order and fprintf for every record. The fast program must match it byte for byte.
#pragma once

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

// Writes the system file of order n to `path`; returns false if it could not be written.
bool write_plain_system_file(const char* path, int n);
