// The system matrix M = A * A^T, formed one triangle at a time and mirrored.
#pragma once

#include <functional>

#include "gram_kernel.h"
#include "test_system.h"

// Fills the leading n x n block of m with a * a^T using `kernel` on up to `threads` threads.
// Every entry equals, bit for bit, the ascending k-sum of a[i][k] * a[j][k].
// If `fill_row` is given, one of the threads calls it for rows 0 .. n - 1 in order to fill those
// rows of a, and the others start on the rows filled so far.
void form_gram(factor_matrix& a, matrix& m, int n, const gram_kernel& kernel, int threads,
               const std::function<void(int row)>& fill_row = {});
