// The solvers the sweep's tests run, one program: sweep_solver MODE [SYSTEM SOLUTION], the
// system read from standard input and the answer written to standard output where no names are
// given or a name is "-". Modes:
//   good             Cholesky, through the library's reference solve
//   perturb=ORDER    the same, moved along M's smallest eigenvector at ORDER far past what a
//                    backward-stable solver's error is
//   exit3            exits with status 3
//   signal           is killed by SIGTERM
//   sleep            writes its process id to "solver.pid" and sleeps for a minute
//   few              writes one value too few
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gen_test_system/gen_test_system.h"

namespace gts = gen_test_system;

namespace {

constexpr int INVERSE_ITERATIONS = 30;
// How far past kappa_1 eps the perturbed answer's relative error goes.
constexpr double PERTURBATION = 100.0;

double one_norm(const std::vector<double>& v) {
  double sum = 0.0;
  for (const double e : v) sum += std::fabs(e);
  return sum;
}

// M's eigenvector of smallest eigenvalue, by inverse iteration, with ||v||_1 = 1.
std::vector<double> smallest_eigenvector(gts::test_system system) {
  std::vector<double> v(system.b.size(), 1.0);
  for (int k = 0; k < INVERSE_ITERATIONS; ++k) {
    system.b = v;
    if (gts::reference_solution(system, v)) std::exit(1);
    const double norm = one_norm(v);
    for (double& e : v) e /= norm;
  }
  return v;
}

void perturb(const gts::test_system& system, std::vector<double>& x) {
  const std::vector<double> v = smallest_eigenvector(system);
  const double size = PERTURBATION * one_norm(system.x) * system.condition * 0x1p-53;
  for (std::size_t i = 0; i < x.size(); ++i) x[i] += size * v[i];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  const std::string mode = argv[1];
  if (mode == "exit3") return 3;
  if (mode == "signal") raise(SIGTERM);
  if (mode == "sleep") {
    std::ofstream("solver.pid") << getpid() << '\n';
    sleep(60);
    return 0;
  }
  gts::test_system system;
  if (gts::read_test_system(argc == 4 ? argv[2] : gts::STANDARD_STREAM, system)) return 1;
  std::vector<double> x;
  if (gts::reference_solution(system, x)) return 1;
  const std::string perturbed = "perturb=";
  if (mode.rfind(perturbed, 0) == 0 && std::atoi(mode.c_str() + perturbed.size()) == system.order)
    perturb(system, x);
  if (mode == "few") x.pop_back();
  const bool named = argc == 4 && std::string(argv[3]) != gts::STANDARD_STREAM;
  std::FILE* out = named ? std::fopen(argv[3], "w") : stdout;
  if (out == nullptr) return 1;
  for (const double e : x) std::fprintf(out, "%.17g\n", e);
  return std::fclose(out) == 0 ? 0 : 1;
}
