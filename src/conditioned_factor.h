// A matrix of a chosen spectrum: M = Q diag(lambda) Q^T, formed as B B^T with B = Q
// diag(sqrt(lambda)), so that M is symmetric bit for bit and the Gram kernel forms it. Q is the
// product H_0 H_1 ... H_(n-2) of Householder reflections, H_k acting on the coordinates k .. n - 1
// with a vector drawn uniformly, as LAPACK's random orthogonal matrices are built from Gaussian
// ones: uniform vectors give a Q that is not Haar-distributed, but a dense one.
#pragma once

#include "gen_test_system/gen_test_system.h"
#include "random_draws.h"
#include "test_system.h"

namespace gen_test_system::detail {

// The eigenvalues for order n and condition k: lambda[0] = 1 and lambda[n - 1] = 1 / k, the rest
// by `mode`; the random mode takes n - 2 draws.
void spectrum_values(int n, double k, spectrum_mode mode, rand_sequence& draws, double* lambda);

// The reflections' vectors, n (n + 1) / 2 - 1 draws: v_k[i] for k <= i < n goes to v[k][i], and
// tau[k] = 2 / (v_k . v_k), or 0 for a vector of zeros, to tau[k].
void draw_reflections(int n, rand_sequence& draws, matrix& v, double* tau);

// B[i][j] = (Q e_j)[i] * sqrt(lambda[j]) into the factor's panels, on up to `threads` threads.
void form_spectrum_factor(const matrix& v, const double* tau, const double* lambda, int n,
                          factor_matrix& b, int threads);

}  // namespace gen_test_system::detail
