// Checking a system file against the rules it was written by, and scoring a solver's answer.
#pragma once

#include <string>
#include <string_view>

#include "test_system.h"

struct system_check {
  int order = 0;
  bool order_read = false;
  bool valid = false;
  long fault_line = 0;  // the first line that shows a fault, counting from 1
  std::string fault;    // what is wrong there and what was expected
  double m_norm = 0.0;  // largest row sum of magnitudes
  double b_norm = 0.0;  // largest magnitude
  // Filled for a valid file of a served order: whether it is what this build writes, and if not,
  // the first line where it is not.
  bool same_as_this_build = false;
  long first_difference_line = 0;
};

// Checks `text` as a system file: every record in its place and layout, M symmetric bit for bit
// with a non-negative diagonal, and b equal bit for bit to M * x summed as the generator sums it.
// `file` receives the order's M, x and b as the text holds them; `rebuilt` is scratch for the
// system this build generates for that order.
system_check check_system_text(std::string_view text, working_set& file, working_set& rebuilt);

struct solution_score {
  double max_error;        // max |x^ - x|
  double relative_error;   // max |x^ - x| / max |x|
  double scaled_residual;  // ||M x^ - b|| / (eps (||M|| ||x^|| + ||b||) n), infinity norms
  bool passed;
};

// Reads n values separated by white space, or n lines "i value" with i = 0 .. n - 1. Returns an
// empty string, or why the text is not such a solution.
std::string read_solution(std::string_view text, int n, vector& x_hat);

// Scores x_hat against the known solution and the system of a valid check.
solution_score score_solution(const working_set& file, const system_check& check,
                              const vector& x_hat);
