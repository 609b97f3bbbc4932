#include "program_run.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gen_test_system/gen_test_system.h"
#include "output_file.h"

namespace gen_test_system::detail {

namespace {

constexpr const char OPENBLAS_THREADS[] = "OPENBLAS_NUM_THREADS=";
constexpr const char OPENBLAS_THREADS_NAME[] = "OPENBLAS_NUM_THREADS";
char ONE_OPENBLAS_THREAD[] = "OPENBLAS_NUM_THREADS=1";
// Across the restart below: the caller's own OPENBLAS_NUM_THREADS entry, or "" where it had none.
constexpr const char CALLERS_ENTRY_NAME[] = "GEN_TEST_SYSTEM_CALLERS_OPENBLAS_ENTRY";

// OpenBLAS starts its threads while it is loaded, before main: where the address space is short,
// one that cannot be started ends the run with SIGINT, and threads left waiting for memory hang
// the exit. The orders served need no LAPACK thread, and OpenBLAS reads how many to start from
// the environment only then; so where OpenBLAS is loaded, the run starts again at once with one
// thread asked for. An executable's .preinit_array runs before any library is initialised, and
// the environment set there does not last past the C library's own start, hence the exec.
void restart_with_one_openblas_thread(int, char** argv, char** environment) {
  if (dlsym(RTLD_DEFAULT, "openblas_get_num_threads") == nullptr) return;
  std::vector<char*> changed;
  const char* callers = "";
  for (char** entry = environment; *entry != nullptr; ++entry) {
    if (std::strcmp(*entry, ONE_OPENBLAS_THREAD) == 0) return;
    if (std::strncmp(*entry, OPENBLAS_THREADS, sizeof OPENBLAS_THREADS - 1) != 0)
      changed.push_back(*entry);
    else if (*callers == '\0')
      callers = *entry;
  }
  std::string kept = std::string(CALLERS_ENTRY_NAME) + "=" + callers;
  changed.push_back(ONE_OPENBLAS_THREAD);
  changed.push_back(kept.data());
  changed.push_back(nullptr);
  // Where it fails (no /proc), the run goes on as it is.
  execve("/proc/self/exe", argv, changed.data());
}
[[gnu::section(".preinit_array"),
  gnu::used]] void (*const before_any_library)(int, char**,
                                               char**) = restart_with_one_openblas_thread;

// The executable's own initialisers run after every library's, OpenBLAS's reading of its
// thread count among them: from here on the environment is the caller's again, for whatever the
// run starts.
[[gnu::constructor]] void give_back_callers_environment() {
  const char* callers = std::getenv(CALLERS_ENTRY_NAME);
  if (callers == nullptr) return;
  if (*callers == '\0')
    unsetenv(OPENBLAS_THREADS_NAME);
  else
    setenv(OPENBLAS_THREADS_NAME, callers + sizeof OPENBLAS_THREADS - 1, 1);
  unsetenv(CALLERS_ENTRY_NAME);
}

// A run started with a standard stream closed would otherwise be given that descriptor for the
// first file it opens, and the prompts, the report or a message would land in the file. A closed
// one is taken by /dev/null opened the other way, so that using it fails with EBADF as it did.
void hold_closed_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    const int other_way = fd == STDIN_FILENO ? O_WRONLY : O_RDONLY;
    if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", other_way) != fd) return;
  }
}

// A C function for the kernel to call. The temporaries go first; then the signal, back at its
// default, ends the run as it would have once the handler returns and it is no longer blocked.
extern "C" {
static void remove_temporaries_and_end(int signal) {
  gen_test_system::remove_unfinished_files();
  struct sigaction by_default {};
  by_default.sa_handler = SIG_DFL;
  sigemptyset(&by_default.sa_mask);
  sigaction(signal, &by_default, nullptr);
  raise(signal);
}
}

// Only where the signal would end the run anyway: an ignored signal stays ignored (nohup). Each
// one blocks the others while its handler runs, so that a second signal cannot end the run
// before the first has removed what it must.
void arm_removal_handlers() {
  struct sigaction removal {};
  removal.sa_handler = remove_temporaries_and_end;
  sigemptyset(&removal.sa_mask);
  for (const int signal : ENDING_SIGNALS) sigaddset(&removal.sa_mask, signal);
  for (const int signal : ENDING_SIGNALS) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      sigaction(signal, &removal, nullptr);
  }
}

int first_output_error = 0;
const char* program_name = "";

}  // namespace

void begin_run(const char* program) {
  program_name = program;
  hold_closed_standard_streams();
  arm_removal_handlers();
  // Past a file-size limit a write then fails with EFBIG and is reported, instead of the signal
  // ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool is_standard_output(const char* path) {
  struct stat output {};
  struct stat named {};
  return fstat(STDOUT_FILENO, &output) == 0 && stat(path, &named) == 0 &&
         output.st_dev == named.st_dev && output.st_ino == named.st_ino;
}

void flush_standard_output() {
  // stdio drops what it could not write, so a later flush no longer knows why.
  if (std::fflush(stdout) != 0 && first_output_error == 0) first_output_error = errno;
}

std::string standard_output_failure() {
  flush_standard_output();
  if (std::ferror(stdout) == 0) return {};
  const int error = first_output_error != 0 ? first_output_error : EIO;
  return std::string("cannot write standard output: ") + std::strerror(error);
}

int fail(int status, const std::string& why) {
  flush_standard_output();
  std::fprintf(stderr, "%s: %s\n", program_name, why.c_str());
  return status;
}

int fail_usage(const std::string& why) {
  return fail(EXIT_USAGE, why + "\nTry '" + program_name + " --help'.");
}

int end_run(int status) {
  const std::string why = standard_output_failure();
  return why.empty() || status == EXIT_OUTPUT ? status : fail(EXIT_OUTPUT, why);
}

}  // namespace gen_test_system::detail
