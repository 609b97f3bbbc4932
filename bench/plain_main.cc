// The straightforward build that the benchmarks compare the program with: the same dialogue,
// the plain loops and fprintf for every record.
#include <cstdio>

#include "plain_reference.h"

int main() {
  int n = 0;
  char name[112];
  std::printf("\nn= ");
  if (std::scanf("%d", &n) != 1) return 1;
  std::printf("\nOutput file name= ");
  if (std::scanf("%111s", name) != 1) return 1;
  return write_plain_system_file(name, n) ? 0 : 1;
}
