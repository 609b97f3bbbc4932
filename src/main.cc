// gen_test_system: takes the order and a file name from the command line or asks for them, builds
// M = A * A^T and b = M * x with a known x, and writes the system file.
#include <getopt.h>
#include <sys/mman.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "dialogue.h"
#include "output_file.h"
#include "parallel.h"
#include "quoting.h"
#include "test_system.h"

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_FILE_FAILED = 2;
constexpr int EXIT_NO_MEMORY = 3;

constexpr const char* STANDARD_OUTPUT = "-";
constexpr const char* TRY_HELP = "Try 'gen_test_system --help'.\n";

// The range is printed from the constants, so that the help cannot drift from what is served.
constexpr const char* USAGE =
    "usage: gen_test_system [ORDER FILE]\n"
    "\n"
    "Writes a dense linear test system M x = b whose exact solution x is known:\n"
    "M = A A^T from pseudo-random A in [-5, 5], x[i] = (i mod floor(n/100)) + 1, b = M x,\n"
    "every value with 21 significant digits, the same bytes on every run.\n"
    "\n"
    "  gen_test_system               asks for the order and the file name on standard input\n"
    "  gen_test_system ORDER FILE    writes the system of order ORDER to FILE, printing nothing\n"
    "  gen_test_system ORDER -       writes it to standard output\n"
    "  -h, --help                    shows this help\n"
    "      --version                 shows the version\n"
    "\n"
    "ORDER is a whole number from %d to %d, or 0 or less for a file holding only the order.\n"
    "An existing FILE is replaced only once the new one is whole: a failure leaves it as it "
    "was.\n"
    "'--' ends the options, as in: gen_test_system -- -5 -odd-name\n"
    "\n"
    "Exit status: 0 written, 1 a refused command line or answer, 2 the file could not be\n"
    "written, 3 out of memory.\n";

// Standard output first, so that with both streams in one pipe a message follows the prompt it
// answers.
int fail(int status, const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "gen_test_system: %s\n", why.c_str());
  return status;
}

int refuse_command_line(const std::string& why) {
  fail(EXIT_REFUSED, why);
  std::fputs(TRY_HELP, stderr);
  return EXIT_REFUSED;
}

// About 7.5 MiB, reserved once for the run whatever the order, with its pages brought in at once:
// faulting them one at a time from the tile threads contends on the page tables. With a CPU to
// spare a thread of its own brings them in while A is drawn; on a single CPU that thread would
// only take turns with the draws, so the pages come with the reservation.
working_set* reserve_working_set() {
  const bool spare_cpu = available_cpus() > 1;
  void* memory = mmap(nullptr, sizeof(working_set), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | (spare_cpu ? 0 : MAP_POPULATE), -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  if (spare_cpu) {
    try {
      // Where the kernel cannot do this, the pages simply come as they are touched; the memory
      // lives as long as the process, so the thread may end whenever it is done.
      std::thread([memory] { madvise(memory, sizeof(working_set), MADV_POPULATE_WRITE); }).detach();
    } catch (const std::exception&) {
      // No thread to spare (or no memory for one): the pages come as they are touched.
    }
  }
  return new (memory) working_set;
}

// What one run is asked to do.
struct request {
  enum { dialogue, write, help, version, refused } action = dialogue;
  int order = 0;
  const char* name = nullptr;
  bool dash_is_standard_output = false;  // "-" on the command line; in the dialogue, a file
  std::string why;                       // of a refusal
};

std::string unknown_option(char** argv) {
  // A long option always moves optind past its own argument; a short one may stop inside it.
  const char* argument = optind > 1 ? argv[optind - 1] : "";
  if (std::strncmp(argument, "--", 2) == 0) {
    const std::string option(argument, std::strcspn(argument, "="));
    if (optopt != 0) return "the option " + in_quotes(option) + " takes no value";
    return "unknown option " + in_quotes(argument);
  }
  std::string why = "unknown option " + in_quotes(std::string("-") + static_cast<char>(optopt));
  if (std::isdigit(optopt) != 0)
    why += "; an order below zero goes after '--', as in: gen_test_system -- -5 FILE";
  return why;
}

request asking(decltype(request::action) action) {
  request r;
  r.action = action;
  return r;
}

request refusal(std::string why) {
  request r = asking(request::refused);
  r.why = std::move(why);
  return r;
}

// Options come first and operands after them ("+"), whatever the environment says, so that a
// FILE after the ORDER may start with '-'.
request parse_command_line(int argc, char** argv) {
  constexpr int VERSION_OPTION = 256;
  static const option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, VERSION_OPTION},
                                        {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int option = 0; (option = getopt_long(argc, argv, "+h", LONG_OPTIONS, nullptr)) != -1;) {
    if (option == 'h') return asking(request::help);
    if (option == VERSION_OPTION) return asking(request::version);
    return refusal(unknown_option(argv));
  }
  const int operands = argc - optind;
  if (operands == 0) return asking(request::dialogue);
  if (operands == 1) return refusal("a file name must follow the order");
  if (operands > 2)
    return refusal("one order and one file name are taken; " + in_quotes(argv[optind + 2]) +
                   " is one operand too many");
  request r = asking(request::write);
  r.name = argv[optind + 1];
  r.dash_is_standard_output = true;
  if (r.name[0] == '\0') return refusal("the file name is empty");
  if (std::string why = parse_order_operand(argv[optind], r.order); !why.empty())
    return refusal(why);
  return r;
}

// The prompts and answers of the dialogue; "" or why an answer was refused.
std::string hold_dialogue(request& r, working_set& ws) {
  std::printf("\nn= ");
  if (std::string why = read_order_answer(stdin, r.order); !why.empty()) return why;
  std::printf("\nOutput file name= ");
  if (std::string why = read_name_answer(stdin, ws.name, sizeof ws.name); !why.empty()) return why;
  r.name = ws.name;
  return {};
}

// A private output is opened first, so that a name that cannot be written is reported before the
// work; one written in place is opened only once everything is computed, since opening a FIFO or
// a device may already be seen by whoever is on the other side.
int build_and_write(const request& r, working_set& ws) {
  const bool to_standard_output =
      r.dash_is_standard_output && std::strcmp(r.name, STANDARD_OUTPUT) == 0;
  output_file out;
  const auto open = [&] { return to_standard_output ? out.open(r.name) : out.open_file(r.name); };
  const bool open_first = !to_standard_output && is_replaced_by_rename(r.name);
  if (open_first) {
    if (std::string why = open(); !why.empty()) return fail(EXIT_FILE_FAILED, why);
  }
  build_test_system(ws, r.order);
  if (!open_first) {
    if (std::string why = open(); !why.empty()) return fail(EXIT_FILE_FAILED, why);
  }
  if (std::string why = write_system_file(out, r.order, ws.m, ws.b); !why.empty())
    return fail(EXIT_FILE_FAILED, why);
  if (std::string why = out.commit(); !why.empty()) return fail(EXIT_FILE_FAILED, why);
  return 0;
}

int run(int argc, char** argv) {
  request r = parse_command_line(argc, argv);
  switch (r.action) {
    case request::help:
      std::printf(USAGE, MIN_ORDER, MAX_ORDER);
      return 0;
    case request::version:
      std::printf("gen_test_system %s\n", GEN_TEST_SYSTEM_VERSION);
      return 0;
    case request::refused:
      return refuse_command_line(r.why);
    case request::dialogue:
    case request::write:
      break;
  }
  working_set* const reserved = reserve_working_set();
  if (reserved == nullptr)
    return fail(EXIT_NO_MEMORY,
                std::string("cannot reserve the working set: ") + std::strerror(errno));
  if (r.action == request::dialogue) {
    if (std::string why = hold_dialogue(r, *reserved); !why.empty()) return fail(EXIT_REFUSED, why);
  }
  // The prompts go out before the file is opened: were it standard output itself, they would
  // otherwise follow it there when the run ends.
  std::fflush(stdout);
  return build_and_write(r, *reserved);
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit the write then fails with EFBIG and is reported, instead of the
  // signal ending the run without a word.
  std::signal(SIGXFSZ, SIG_IGN);
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Every output is closed by now, and a temporary removed, so the old file is as it was.
    return fail(EXIT_NO_MEMORY, "out of memory");
  }
}
