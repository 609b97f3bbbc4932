// Each stage of a run at order 700, the fast form beside its straightforward twin, so that one run
// of this benchmark shows every ratio.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "decimal_format.h"
#include "gram_matrix.h"
#include "parallel.h"
#include "plain_reference.h"
#include "random_draws.h"
#include "records.h"
#include "system_builder.h"
#include "system_check.h"
#include "test_system.h"

using namespace gen_test_system::detail;

namespace {

constexpr int N = 700;

working_set& built() {
  static working_set* ws = [] {
    auto* w = new working_set();
    build_test_system(*w, N);
    return w;
  }();
  return *ws;
}

// The C library's rand() behind the straightforward build, beside the program's own draws.
void draws_rand(benchmark::State& state) {
  auto a = std::make_unique<factor_matrix>();
  for (auto _ : state) {
    std::srand(RANDOM_SEED);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j)
        a->at(i, j) =
            (static_cast<double>(static_cast<float>(std::rand()) / 2147483648.0f) - 0.5) * 10.0;
    benchmark::DoNotOptimize(a->at(N - 1, N - 1));
  }
}
BENCHMARK(draws_rand)->Unit(benchmark::kMillisecond);

void draws_own(benchmark::State& state) {
  auto a = std::make_unique<factor_matrix>();
  for (auto _ : state) {
    draw_factor_rows(*a, N, 0, N);
    benchmark::DoNotOptimize(a->at(N - 1, N - 1));
  }
}
BENCHMARK(draws_own)->Unit(benchmark::kMillisecond);

// One jump to the middle of the draws, as each piece but the first of a parallel draw makes.
void draw_jump(benchmark::State& state) {
  for (auto _ : state) {
    rand_sequence draws(RANDOM_SEED);
    draws.skip(static_cast<long long>(N) * N / 2);
    benchmark::DoNotOptimize(draws.next());
  }
}
BENCHMARK(draw_jump)->Unit(benchmark::kMicrosecond);

// The textbook loops over A stored row by row.
void gram_plain(benchmark::State& state) {
  const working_set& ws = built();
  struct plain_set {
    matrix a, m;
  };
  auto plain = std::make_unique<plain_set>();
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < N; ++k) plain->a[i][k] = ws.a.at(i, k);
  auto factor = [&](int i, int k) { return plain->a[i][k]; };
  auto product = [&](int i, int j) -> double& { return plain->m[i][j]; };
  for (auto _ : state) {
    plain_gram(factor, product, N);
    benchmark::DoNotOptimize(plain->m[N - 1][N - 1]);
  }
}
BENCHMARK(gram_plain)->Unit(benchmark::kMillisecond);

// Argument: the kernel (0 is the widest this CPU runs), every block on one thread.
void gram_tiled(benchmark::State& state) {
  const auto kernels = runnable_gram_kernels();
  if (state.range(0) >= static_cast<long>(kernels.size())) {
    state.SkipWithError("kernel not runnable on this CPU");
    return;
  }
  const gram_kernel& kernel = kernels[state.range(0)];
  state.SetLabel(kernel.name);
  working_set& ws = built();
  auto m = std::make_unique<working_set>();
  for (auto _ : state)
    for (int t = 0; t < gram_blocks(N); ++t)
      form_gram_block(ws.a, m->system.m, N, kernel, gram_block_at(t, N));
}
BENCHMARK(gram_tiled)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

void rhs_plain(benchmark::State& state) {
  working_set& ws = built();
  for (auto _ : state) {
    for (int i = 0; i < N; ++i) {
      double sum = 0.0;
      for (int j = 0; j < N; ++j) sum = sum + ws.system.x[j] * ws.system.m[i][j];
      ws.system.b[i] = sum;
    }
    benchmark::DoNotOptimize(ws.system.b[N - 1]);
  }
}
BENCHMARK(rhs_plain)->Unit(benchmark::kMicrosecond);

void rhs_by_rows(benchmark::State& state) {
  working_set& ws = built();
  for (auto _ : state) {
    form_rhs(ws.system.m, ws.system.x, ws.system.b, N);
    benchmark::DoNotOptimize(ws.system.b[N - 1]);
  }
}
BENCHMARK(rhs_by_rows)->Unit(benchmark::kMicrosecond);

// The values of the system file, formatted by each means; the rate is per value.
template <typename Format>
void format_values(benchmark::State& state, Format format) {
  const working_set& ws = built();
  std::vector<char> text(N * N * (E20_MAX_LENGTH + 4));
  for (auto _ : state) {
    char* out = text.data();
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) out = format(out, ws.system.m[i][j]);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * N * N);
}
void format_snprintf(benchmark::State& state) {
  format_values(state,
                [](char* out, double v) { return out + std::snprintf(out, 40, "% .20e", v); });
}
void format_to_chars(benchmark::State& state) {
  format_values(state, [](char* out, double v) {
    return std::to_chars(out, out + 40, v, std::chars_format::scientific, 20).ptr;
  });
}
void format_exact(benchmark::State& state) {
  format_values(state, format_e20);
}
BENCHMARK(format_snprintf)->Unit(benchmark::kMillisecond);
BENCHMARK(format_to_chars)->Unit(benchmark::kMillisecond);
BENCHMARK(format_exact)->Unit(benchmark::kMillisecond);

// The records of M a row at a time, as the writing threads form them, and the values alone as
// rounding errors near 1e-17, as those of M off the diagonal are when its eigenvalues are all 1.
void format_record_runs(benchmark::State& state) {
  const working_set& ws = built();
  std::vector<char> text(static_cast<std::size_t>(N) * MATRIX_RECORD_LENGTH);
  for (auto _ : state) {
    for (int i = 0; i < N; ++i)
      benchmark::DoNotOptimize(put_usual_matrix_records(text.data(), i, 0, N, ws.system.m[i]));
  }
  state.SetItemsProcessed(state.iterations() * N * N);
}
void format_rounding_errors(benchmark::State& state) {
  const working_set& ws = built();
  std::vector<double> small(static_cast<std::size_t>(N) * N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j)
      small[static_cast<std::size_t>(i) * N + j] = ws.system.m[i][j] * 1e-20;
  std::vector<char> text(static_cast<std::size_t>(N) * E20_USUAL_LENGTH);
  for (auto _ : state) {
    for (int i = 0; i < N; ++i)
      benchmark::DoNotOptimize(format_e20_usual(text.data(), E20_USUAL_LENGTH,
                                                &small[static_cast<std::size_t>(i) * N], N));
  }
  state.SetItemsProcessed(state.iterations() * N * N);
}
BENCHMARK(format_record_runs)->Unit(benchmark::kMillisecond);
BENCHMARK(format_rounding_errors)->Unit(benchmark::kMillisecond);

void write_plain(benchmark::State& state) {
  const working_set& ws = built();
  for (auto _ : state) {
    std::FILE* f = std::fopen("/dev/null", "w");
    std::fprintf(f, "%d", N);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) std::fprintf(f, "\n%3d %3d % .20e", i, j, ws.system.m[i][j]);
    for (int i = 0; i < N; ++i) std::fprintf(f, "\n%3d % .20e", i, ws.system.b[i]);
    std::fclose(f);
  }
}
BENCHMARK(write_plain)->Unit(benchmark::kMillisecond);

void write_chunked(benchmark::State& state) {
  const working_set& ws = built();
  for (auto _ : state) write_system_file("/dev/null", N, ws.system.m, ws.system.b);
}
BENCHMARK(write_chunked)->Unit(benchmark::kMillisecond)->UseRealTime();

// The system file of order 700, as the checker reads it.
const std::string& system_text() {
  static const std::string text = [] {
    const working_set& ws = built();
    const std::string path = "/tmp/stages_benchmark_system.txt";
    write_system_file(path.c_str(), N, ws.system.m, ws.system.b);
    std::string read;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[1 << 16];
      for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        read.append(buffer, got);
      std::fclose(f);
    }
    std::remove(path.c_str());
    return read;
  }();
  return text;
}

// The whole system built while it is written, to /dev/null: what a run costs past starting.
void build_and_write(benchmark::State& state) {
  auto ws = std::make_unique<working_set>();
  const int fd = ::open("/dev/null", O_WRONLY);
  for (auto _ : state) build_and_write_system(fd, *ws, N);
  ::close(fd);
}
BENCHMARK(build_and_write)->Unit(benchmark::kMillisecond)->UseRealTime();

// Checking the whole file of order 700, as check_test_system does once it has read it.
void check_file(benchmark::State& state) {
  const std::string& text = system_text();
  auto system = std::make_unique<linear_system>();
  for (auto _ : state) {
    const system_check check = check_system_text(text, *system);
    if (!check.valid) state.SkipWithError("the file did not check as valid");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}
BENCHMARK(check_file)->Unit(benchmark::kMillisecond)->UseRealTime();

// The checker's whole work for a solution at order 700: the file checked, the Cholesky
// factorization and condition estimate included, then a solution read and scored. Run under
// taskset -c 0 for the time on one CPU.
void check_and_score(benchmark::State& state) {
  const std::string& text = system_text();
  std::string solution;
  for (int i = 0; i < N; ++i) solution += std::to_string(built().system.x[i]) + "\n";
  auto system = std::make_unique<linear_system>();
  for (auto _ : state) {
    const system_check check = check_system_text(text, *system);
    vector x_hat;
    if (!check.valid || !parse_solution(solution, N, x_hat).empty()) {
      state.SkipWithError("the file or the solution did not read");
      break;
    }
    benchmark::DoNotOptimize(score_answer(*system, check, x_hat).passed());
  }
}
BENCHMARK(check_and_score)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
