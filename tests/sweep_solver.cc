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
// and the hostile ones, which try to outlast the sweep or to hold it:
//   leave_group      moves to its parent's process group, ignores SIGTERM, writes "solver.pid"
//                    and sleeps for five minutes, longer than the tests let a sweep run
//   setsid_child     answers as "good" does, leaving a child in a session of its own that writes
//                    "descendant.pid" and sleeps for a minute
//   subreaper_child  the same, the child making itself a subreaper of a grandchild that is left
//                    to it ("descendant.pid" holds both)
//   fifo             makes its answer a FIFO (the answer's name must be given)
//   link             makes its answer a symbolic link to /dev/zero (the same)
//   describe         writes its environment, signals ignored and blocked and CPU mask to
//                    "solver.state" and exits with 3
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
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

constexpr unsigned SLEEP_SECONDS = 60;
constexpr unsigned LONG_SLEEP_SECONDS = 300;

// A process that is left running: its id in `file`, then `told` closed, then a sleep.
[[noreturn]] void linger(const char* file, int told = -1, unsigned seconds = SLEEP_SECONDS) {
  std::ofstream(file, std::ios::app) << getpid() << std::endl;
  if (told >= 0) close(told);
  sleep(seconds);
  std::_Exit(0);
}

// Starts a child in a session of its own that lingers, and returns once its id is written; with
// `subreaper`, the child takes in a grandchild whose parent has ended, and both linger. The
// pipe's end comes once every process that holds it has written its id.
void leave_descendant(bool subreaper) {
  int ready[2];
  if (pipe(ready) != 0) std::exit(1);
  if (fork() == 0) {
    setsid();
    if (subreaper) {
      prctl(PR_SET_CHILD_SUBREAPER, 1);
      if (fork() == 0) {
        if (fork() == 0) linger("descendant.pid", ready[1]);
        std::_Exit(0);
      }
    }
    linger("descendant.pid", ready[1]);
  }
  close(ready[1]);
  char end = 0;
  while (read(ready[0], &end, 1) > 0) {
  }
}

// What a process started by the sweep has of it: the environment, the signals and the CPUs.
void describe() {
  std::ofstream out("solver.state");
  for (char** entry = environ; *entry != nullptr; ++entry) out << "env " << *entry << '\n';
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigIgn:", 0) == 0 || line.rfind("SigBlk:", 0) == 0) out << line << '\n';
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) out << "cpus " << CPU_COUNT(&mask) << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) return 2;
  const std::string mode = argv[1];
  if (mode == "exit3") return 3;
  if (mode == "signal") raise(SIGTERM);
  if (mode == "sleep") linger("solver.pid");
  if (mode == "leave_group") {
    setpgid(0, getpgid(getppid()));
    std::signal(SIGTERM, SIG_IGN);
    linger("solver.pid", -1, LONG_SLEEP_SECONDS);
  }
  if (mode == "describe") {
    describe();
    return 3;
  }
  if (mode == "fifo" || mode == "link") {
    if (argc != 4) return 2;
    return mode == "fifo" ? mkfifo(argv[3], 0600) : symlink("/dev/zero", argv[3]);
  }
  if (mode == "setsid_child" || mode == "subreaper_child")
    leave_descendant(mode == "subreaper_child");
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
