// A linear system M x = b of a given order together with its known solution x, as the checker
// holds one: only the leading order x order block of m and the first order entries of x and b are
// used.
#pragma once

#include "test_system.h"

struct linear_system {
  int order = 0;
  matrix m;
  vector x;
  vector b;
};
