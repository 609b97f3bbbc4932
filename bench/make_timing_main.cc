// The C++ side of bench/bindings.py: make_test_system(order) into a fresh test_system, as a C++
// caller would, timed run by run. Prints one wall time in seconds a line.
//   make_timing ORDER THREADS RUNS
#include <gen_test_system/gen_test_system.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_timing ORDER THREADS RUNS\n");
    return 2;
  }
  const int order = std::atoi(argv[1]);
  const int threads = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    gen_test_system::test_system system;
    if (const gen_test_system::error failure =
            gen_test_system::make_test_system(order, system, threads)) {
      std::fprintf(stderr, "make_timing: %s\n", failure.message.c_str());
      return 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.9f\n", took.count());
  }
  return 0;
}
