// The systems on demand against the default system: write_test_system of each kind to one file,
// rewritten run by run, and make_test_system into memory, the median of RUNS of each in
// milliseconds. Run it under taskset for the figures on one CPU.
//   on_demand ORDER THREADS RUNS FILE
#include <gen_test_system/gen_test_system.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace gts = gen_test_system;

namespace {

struct kind {
  const char* name;
  gts::system_options options;
};

gts::system_options chosen(gts::spectrum_mode spectrum) {
  gts::system_options o;
  o.condition = 1e8;
  o.spectrum = spectrum;
  o.solution = gts::solution_kind::random;
  return o;
}

template <typename call>
double median_ms(int runs, call run) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    if (const gts::error e = run()) {
      std::fprintf(stderr, "on_demand: %s\n", e.message.c_str());
      std::exit(1);
    }
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: on_demand ORDER THREADS RUNS FILE\n");
    return 2;
  }
  const int order = std::atoi(argv[1]);
  const int threads = std::atoi(argv[2]);
  const int runs = std::atoi(argv[3]);
  const std::string file = argv[4];
  gts::system_options seeded;
  seeded.seed = 7;
  gts::system_options single = chosen(gts::spectrum_mode::geometric);
  single.condition = 1e6;
  single.precision = gts::precision_kind::single_precision;
  const kind kinds[] = {{"default", {}},
                        {"seed 7", seeded},
                        {"geometric 1e8, random x", chosen(gts::spectrum_mode::geometric)},
                        {"random 1e8, random x", chosen(gts::spectrum_mode::random)},
                        {"single geometric 1e6", single}};
  std::printf("%-26s %12s %12s\n", "system", "file ms", "memory ms");
  for (const kind& k : kinds) {
    const double written =
        median_ms(runs, [&] { return gts::write_test_system(order, k.options, file, threads); });
    const double made = median_ms(runs, [&] {
      gts::test_system s;
      return gts::make_test_system(order, k.options, s, threads);
    });
    std::printf("%-26s %12.2f %12.2f\n", k.name, written, made);
  }
  return 0;
}
