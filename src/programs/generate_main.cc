// gen_test_system: takes the order and a file name from the command line or asks for them, builds
// M = A * A^T and b = M * x with a known x, and writes the system file.
#include <getopt.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "dialogue.h"
#include "gen_test_system/gen_test_system.h"
#include "program_run.h"
#include "quoting.h"
#include "system_option_args.h"

using namespace gen_test_system::detail;

namespace gts = gen_test_system;

namespace {

constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_FILE_FAILED = EXIT_OUTPUT;
constexpr int EXIT_NO_MEMORY = 3;

// The range is printed from the constants, so that the help cannot drift from what is served.
constexpr const char* USAGE =
    "usage: gen_test_system [ORDER FILE]\n"
    "\n"
    "Writes a dense linear test system M x = b whose exact solution x is known:\n"
    "M = A A^T from pseudo-random A in [-5, 5], x[i] = (i mod floor(n/100)) + 1,\n"
    "b = M x, every value with 21 significant digits, the same bytes on every run.\n"
    "\n"
    "  gen_test_system             asks for the order and the file name on standard\n"
    "                              input\n"
    "  gen_test_system ORDER FILE  writes the system of order ORDER to FILE,\n"
    "                              printing nothing\n"
    "  gen_test_system ORDER -     writes it to standard output\n"
    "  -h, --help                  shows this help\n"
    "      --version               shows the version\n"
    "%s"
    "\n"
    "ORDER is a whole number from %d to %d, or 0 or less for a file holding only\n"
    "the order; with --solution ones or random, from 1 to %d. An existing FILE is\n"
    "replaced only once the new one is whole: a failure leaves it as it was.\n"
    "'--' ends the options, as in: gen_test_system -- -5 -odd-name\n"
    "\n"
    "Exit status: 0 written, 1 a refused order or name, 2 a command line that\n"
    "cannot be read, or the file or standard output could not be written, 3 out\n"
    "of memory.\n";

// What one run is asked to do. A command line that cannot be read is `unreadable`; one whose
// order or name is refused, as the dialogue refuses an answer, is `refused`.
struct request {
  enum { dialogue, write, help, version, unreadable, refused } action = dialogue;
  int order = 0;
  const char* name = nullptr;
  gts::system_options system;
  std::string why;  // of a refusal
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

// The order as parse_order_operand reads it, and from 1 on where the solution is not the rule's:
// the library then says what it refuses.
std::string parse_order_of(const char* text, const gts::system_options& options, int& order) {
  std::string why = parse_order_operand(text, order);
  if (why.empty() || options.solution == gts::solution_kind::rule) return why;
  const char* const end = text + std::strlen(text);
  int value = 0;
  const auto [stop, error] = std::from_chars(text + (*text == '+' ? 1 : 0), end, value);
  if (error != std::errc() || stop != end || value < 1 || value >= gts::MIN_ORDER) return why;
  order = value;
  return {};
}

request asking(decltype(request::action) action) {
  request r;
  r.action = action;
  return r;
}

request refusal(std::string why, decltype(request::action) action = request::refused) {
  request r = asking(action);
  r.why = std::move(why);
  return r;
}

request unreadable(std::string why) {
  return refusal(std::move(why), request::unreadable);
}

// Options come first and operands after them ("+"), whatever the environment says, so that a
// FILE after the ORDER may start with '-'.
request parse_command_line(int argc, char** argv) {
  constexpr int VERSION_OPTION = 256;
  static const option LONG_OPTIONS[] = {{"help", no_argument, nullptr, 'h'},
                                        {"version", no_argument, nullptr, VERSION_OPTION},
                                        GEN_TEST_SYSTEM_SYSTEM_OPTION_ROWS,
                                        {nullptr, 0, nullptr, 0}};
  opterr = 0;
  gts::system_options system;
  for (int option = 0; (option = getopt_long(argc, argv, "+h", LONG_OPTIONS, nullptr)) != -1;) {
    if (option == 'h') return asking(request::help);
    if (option == VERSION_OPTION) return asking(request::version);
    if (!is_system_option(option)) return unreadable(unknown_option(argv));
    if (std::string why = read_system_option(option, optarg, system); !why.empty())
      return refusal(why);
  }
  const int operands = argc - optind;
  if (operands == 0) {
    request r = asking(request::dialogue);
    r.system = system;
    return r;
  }
  if (operands == 1) return unreadable("a file name must follow the order");
  if (operands > 2)
    return unreadable("one order and one file name are taken; " + in_quotes(argv[optind + 2]) +
                      " is one operand too many");
  request r = asking(request::write);
  r.system = system;
  r.name = argv[optind + 1];
  if (r.name[0] == '\0') return refusal("the file name is empty");
  if (std::string why = parse_order_of(argv[optind], system, r.order); !why.empty()) {
    // "FILE ORDER" is the usual slip: the order comes first.
    int swapped = 0;
    if (parse_order_operand(r.name, swapped).empty())
      why += "; the order comes first, then the file name, as in: gen_test_system " +
             c_escaped(r.name) + " " + in_quotes(argv[optind]);
    return refusal(why);
  }
  return r;
}

// The prompts and answers of the dialogue; "" or why an answer was refused. Here "-" is a file of
// that name, as the dialogue has it.
std::string hold_dialogue(request& r) {
  static char name[NAME_CAPACITY];
  std::printf("\nn= ");
  if (std::string why = read_order_answer(stdin, r.order); !why.empty()) return why;
  std::printf("\nOutput file name= ");
  if (std::string why = read_name_answer(stdin, name, sizeof name); !why.empty()) return why;
  r.name = std::strcmp(name, gts::STANDARD_STREAM) == 0 ? "./-" : name;
  return {};
}

int exit_status(const gts::error& e) {
  switch (e.what) {
    case gts::error::kind::none:
      return 0;
    case gts::error::kind::memory:
      return EXIT_NO_MEMORY;
    case gts::error::kind::argument:
      return EXIT_REFUSED;
    default:
      return EXIT_FILE_FAILED;
  }
}

int run(int argc, char** argv) {
  request r = parse_command_line(argc, argv);
  switch (r.action) {
    case request::help:
      std::printf(USAGE, SYSTEM_OPTIONS_HELP, gts::MIN_ORDER, gts::MAX_ORDER, gts::MAX_ORDER);
      return 0;
    case request::version:
      std::printf("gen_test_system %s\n", gts::version());
      return 0;
    case request::unreadable:
      return fail_usage(r.why);
    case request::refused:
      // The same way to the help, with the status of a refused answer.
      fail_usage(r.why);
      return EXIT_REFUSED;
    case request::dialogue:
      if (std::string why = hold_dialogue(r); !why.empty()) return fail(EXIT_REFUSED, why);
      break;
    case request::write:
      break;
  }
  // The prompts go out before the file is opened: were it standard output itself, they would
  // otherwise follow it there when the run ends. Prompts that cannot be written fail the run
  // before any file is touched.
  if (const std::string why = standard_output_failure(); !why.empty())
    return fail(EXIT_FILE_FAILED, why);
  if (const gts::error e = gts::write_test_system(r.order, r.system, r.name))
    return fail(exit_status(e), e.message);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  begin_run("gen_test_system");
  int status = 0;
  try {
    status = run(argc, argv);
  } catch (const std::bad_alloc&) {
    // The library reports its own; this is the command line's or the dialogue's, before any
    // output was opened.
    return fail(EXIT_NO_MEMORY, "out of memory");
  }
  // The help or the version that cannot be written is a failure as well.
  return end_run(status);
}
