// sweep_test_system: runs the user's solver over a set of orders and scores each answer with the
// checker's figures. This file reads the command line, shows the progress and prints the table;
// the sweep is the library's, the solver's process solver_process's.
#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gen_test_system/gen_test_system.h"
#include "gen_test_system/sweep.h"
#include "program_run.h"
#include "quoting.h"
#include "solver_process.h"
#include "system_option_args.h"
#include "verdict_words.h"

namespace gts = gen_test_system;
using namespace gts::detail;
using gts::FORWARD_ERROR_THRESHOLD;
using gts::RESIDUAL_THRESHOLD;

namespace {

// Returned by run() when the whole sweep took place but its summary did not pass. Anything that
// keeps the sweep from finishing, or one of its outputs from being written, gives 2 instead, so a
// script can tell a poor solver from a sweep that was not made.
constexpr int EXIT_FAILED = 1;
// Besides a command line that cannot be read: a refused value, a solver that cannot be started,
// a folder or an output that cannot be had.
constexpr int EXIT_CANNOT_SWEEP = 2;
constexpr const char* PROGRAM = "sweep_test_system";

// This is a printf format, filled in parse_command_line() by, in this order, two %g (the residual
// and forward error thresholds), two %d (the lowest and highest order) and one %s (the help of the
// system options). A conversion added or moved here needs the same change in that call, and a
// literal percent sign must be doubled.
constexpr const char* USAGE_TEXT =
    "usage: sweep_test_system [--orders LIST] [--conditions LIST] [--jobs N]\n"
    "                         [--timeout SECONDS] [--json FILE] [--plot FILE.svg]\n"
    "                         [SYSTEM OPTIONS] -- SOLVER [ARG...]\n"
    "       sweep_test_system -h | --help | --version\n"
    "\n"
    "Runs SOLVER once for each order: the system of that order, as gen_test_system\n"
    "writes it, goes to a private temporary folder, and the solver's answer is\n"
    "scored as check_test_system scores it. An argument holding {system} or\n"
    "{solution} gets the name of the system file the solver reads or of the answer\n"
    "file it writes; without {system} the system is its standard input, without\n"
    "{solution} the answer is read from its standard output. A solver that exits\n"
    "non-zero, is killed by a signal, runs past its time bound or gives an answer\n"
    "that cannot be read as n values makes that order FAILED, and the sweep goes\n"
    "on.\n"
    "\n"
    "Prints a table with a row per order: the order, kappa_1(M), the scaled\n"
    "residual (PASSED below %g), the forward error ratio (PASSED below %g), the\n"
    "verdict and the solver's wall time in seconds; then the worst forward error\n"
    "ratio and how many orders failed. While it runs, standard error shows the\n"
    "progress.\n"
    "\n"
    "  --orders LIST      orders, ranges and ranges with a step, separated by\n"
    "                     commas: 304,437, 100-700, 100-700/50, or \"worst\" for\n"
    "                     the ten of largest kappa_1 (default: every order from\n"
    "                     %d to %d); from 1 with --solution ones or random;\n"
    "                     \"worst\" is the default system's, refused with the\n"
    "                     options below\n"
    "  --conditions LIST  conditions K separated by commas, such as\n"
    "                     1e2,1e4,1e6,1e8,1e10,1e12: one order (500 unless\n"
    "                     --orders names one) at each, the picture drawn against\n"
    "                     K with the line K u\n"
    "%s"
    "  --jobs N           run N solvers at once (default 1, so that a solver's own\n"
    "                     timing and threads are not disturbed); the rows stay in\n"
    "                     order\n"
    "  --timeout SECONDS  the time bound of each run of the solver (default: none)\n"
    "  --json FILE        also write every row and the summary as JSON to FILE\n"
    "  --plot FILE.svg    also draw the forward error ratio and the scaled residual\n"
    "                     against the order, as a self-contained SVG picture\n"
    "  -h, --help         print this help and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "Exit status: 0 every order PASSED, 1 an order FAILED, 2 a usage error, a\n"
    "solver that cannot be started, or an output that cannot be written.\n";

struct command_line {
  std::vector<int> orders = gts::every_order();
  // Tells a list the user gave from the default one: with --conditions and no --orders,
  // options_refused() puts CONDITIONS_ORDER in place of the full default list.
  bool orders_given = false;
  bool worst = false;  // the list named the default system's worst orders
  std::vector<double> conditions;
  gts::system_options system;
  bool system_given = false;
  int jobs = 1;
  sweep_command::solver_command solver;
  const char* json_path = nullptr;
  const char* plot_path = nullptr;
};

// The values getopt_long() returns for the long options. They start at 1 because
// parse_command_line() reads an optopt of 0 as "no known option": an option numbered 0 would be
// reported as unknown when its argument is missing. They must also differ from 'h', '?' and ':',
// and from the codes of the system options, which share the switch in take_option().
enum option_code { ORDERS = 1, JOBS, TIMEOUT, JSON, PLOT, VERSION, CONDITIONS };

// The order a sweep over conditions runs at when no order is named.
constexpr int CONDITIONS_ORDER = 500;

// A number that is all of `text`, or NaN.
double number_in(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // The first test refuses text with no number in it, such as "", and the second refuses "10x",
  // where strtod() stops at the x. "1e2" is read as 100. NaN fails every ordered comparison, so
  // callers write their range tests as !(value > 0), which refuses it without a test of its own.
  return end != text && *end == '\0' ? value : std::nan("");
}

bool names_worst(std::string_view list) {
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    // On the last item `comma` is npos, and the huge count that the subtraction gives is cut by
    // substr() to what is left of the list. Items are compared whole: "304,worst" matches at its
    // second item, while a longer word that merely begins the same way does not.
    if (list.substr(start, comma - start) == gts::WORST_WORD) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

std::string read_conditions(const char* list, std::vector<double>& conditions) {
  // A second --conditions replaces the first rather than adding to it.
  conditions.clear();
  for (const char* item = list;; ++item) {
    char* end = nullptr;
    const double k = std::strtod(item, &end);
    // `end == item` means that no number was read, which is how empty items are caught: "1e2,,1e4"
    // fails at its second comma, and "1e2," at the end of the text. For "1e2,1e4" the first number
    // ends at the comma, `item` moves there, and the loop's increment steps over it to "1e4".
    if (end == item || (*end != ',' && *end != '\0') || !std::isfinite(k))
      return "--conditions \"" + gts::escaped(list) +
             "\" is refused: it takes numbers separated by commas, such as 1e2,1e4,1e6";
    conditions.push_back(k);
    item = end;
    if (*item == '\0') return "";
  }
}

// What the options allow together; "" or why they are refused.
std::string options_refused(command_line& line) {
  // Checked after all the options are read, so that the order they were given in does not matter:
  // --orders worst is refused whether the option it conflicts with comes before it or after it.
  if (line.worst && (line.system_given || !line.conditions.empty()))
    return "--orders worst is the list of the default system's largest kappa_1: it is refused "
           "with options that make another system";
  if (line.conditions.empty()) return "";
  // The default must go in before the size is tested, or --conditions without --orders would be
  // refused for the many orders of the default list.
  if (!line.orders_given) line.orders = {CONDITIONS_ORDER};
  if (line.orders.size() != 1) return "--conditions sweeps one order: --orders must name one";
  return "";
}

// Reads one option's argument into `line`; returns an empty string or why it is refused.
std::string take_option(int code, const char* argument, command_line& line) {
  const std::string shown = quoted_excerpt(argument);
  switch (code) {
    case ORDERS:
      if (gts::error e = gts::parse_orders(argument, line.orders)) return e.message;
      line.orders_given = true;
      line.worst = line.worst || names_worst(argument);
      return "";
    case CONDITIONS:
      return read_conditions(argument, line.conditions);
    case JOBS: {
      const double jobs = number_in(argument);
      // The range is tested before the conversion to int below, which is undefined for a value
      // that int cannot hold. NaN is refused by the negated test, and 2.5 by floor(). The upper
      // limit matters beyond the command line: with more jobs than MAX_JOBS, solver threads would
      // share a slot, and an interruption could miss a running keeper.
      if (!(jobs >= 1 && jobs <= sweep_command::MAX_JOBS) || jobs != std::floor(jobs))
        return "--jobs " + shown + " is refused: a whole number from 1 to " +
               std::to_string(sweep_command::MAX_JOBS) + " is needed";
      line.jobs = static_cast<int>(jobs);
      return "";
    }
    case TIMEOUT: {
      const double seconds = number_in(argument);
      // An explicit 0 is refused because a timeout_seconds of 0 stands for "no bound" in
      // solver_command, the opposite of what a reader would expect of a bound of 0 s.
      if (!(seconds > 0 && std::isfinite(seconds)))
        return "--timeout " + shown + " is refused: a number of seconds above 0 is needed";
      line.solver.timeout_seconds = seconds;
      return "";
    }
    case JSON:
      // "-" is the accepted way to ask for JSON on standard output, since run() then leaves the
      // table out. Another name for the same file, such as /dev/stdout, would put both in one
      // place.
      if (std::string_view(argument) != gts::STANDARD_STREAM && is_standard_output(argument))
        return "--json " + in_quotes(argument) +
               " is standard output, which holds the table: give - for the JSON in its place";
      line.json_path = argument;
      return "";
    case gts::detail::CONDITION_OPTION:
    case gts::detail::SPECTRUM_OPTION:
    case gts::detail::SOLUTION_OPTION:
    case gts::detail::SEED_OPTION:
    case gts::detail::PRECISION_OPTION:
    case gts::detail::FAILURE_OPTION:
      // Set whatever the value is, even one equal to the default: naming one of these options is
      // enough to conflict with --orders worst.
      line.system_given = true;
      return gts::detail::read_system_option(code, argument, line.system);
    // Reached by PLOT alone, as parse_command_line() deals with help, version and errors before it
    // calls this. A new option needs its own case above, or its argument would be taken as the
    // picture's path.
    default:
      if (*argument == '\0' || std::string_view(argument) == gts::STANDARD_STREAM)
        return "--plot needs a file name; standard output holds the table";
      if (is_standard_output(argument))
        return "--plot " + in_quotes(argument) +
               " is standard output, which holds the table: give another file";
      line.plot_path = argument;
      return "";
  }
}

// Fills `line`; returns -1 to go on, otherwise the exit status.
int parse_command_line(int argc, char** argv, command_line& line) {
  static const option options[] = {{"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, VERSION},
                                   {"orders", required_argument, nullptr, ORDERS},
                                   {"jobs", required_argument, nullptr, JOBS},
                                   {"timeout", required_argument, nullptr, TIMEOUT},
                                   {"json", required_argument, nullptr, JSON},
                                   {"plot", required_argument, nullptr, PLOT},
                                   {"conditions", required_argument, nullptr, CONDITIONS},
                                   GEN_TEST_SYSTEM_SYSTEM_OPTION_ROWS,
                                   {nullptr, 0, nullptr, 0}};
  opterr = 0;  // the messages below carry the program's prefix
  // "+": the options end at the solver, whose own options are its arguments.
  for (int code; (code = getopt_long(argc, argv, "+h", options, nullptr)) != -1;) {
    if (code == 'h') {
      std::printf(USAGE_TEXT, RESIDUAL_THRESHOLD, FORWARD_ERROR_THRESHOLD, gts::MIN_ORDER,
                  gts::MAX_ORDER, gts::detail::SYSTEM_OPTIONS_HELP);
      return 0;
    }
    if (code == VERSION) {
      std::printf("%s %s\n", PROGRAM, gts::version());
      return 0;
    }
    if (code == '?' || code == ':') {
      // For an unknown short option the name is rebuilt from optopt, because getopt_long() may
      // still be inside a cluster such as "-xh" and not have moved optind past it. A long option
      // is quoted as the user typed it.
      const std::string given = optopt != 0 && argv[optind - 1][1] != '-'
                                    ? std::string("-") + static_cast<char>(optopt)
                                    : argv[optind - 1];
      return fail_usage((code == ':' || (optopt != 0 && given.size() > 2)
                             ? "the option " + in_quotes(given) + " needs an argument"
                             : "unknown option " + in_quotes(given)));
    }
    if (std::string why = take_option(code, optarg, line); !why.empty()) return fail_usage(why);
  }
  if (std::string why = options_refused(line); !why.empty()) return fail_usage(why);
  // From here on `words` holds at least one entry, which run_solver() relies on when it takes the
  // first as the program to start.
  if (optind == argc) return fail_usage("a solver to run is needed, after --");
  line.solver.words.assign(argv + optind, argv + argc);
  return -1;
}

std::string duration(double seconds) {
  // Rounded once, before the unit is chosen, so that 59.7 gives "1 min 0 s" and never "60 s". 3725
  // gives 1 h and 62 % 60 = 2 min; from an hour up the seconds are dropped.
  const long whole = std::lround(seconds);
  char text[32];
  if (whole < 60)
    std::snprintf(text, sizeof text, "%ld s", whole);
  else if (whole < 3600)
    std::snprintf(text, sizeof text, "%ld min %ld s", whole / 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%ld h %ld min", whole / 3600, whole / 60 % 60);
  return text;
}

const char* verdict(const gts::sweep_row& row) {
  return verdict_word(row.passed());
}

// The progress on standard error: one line redrawn in place on a terminal, else a line an order.
class progress {
 public:
  // `total` must be no less than the number of rows that add() will be given: draw() subtracts the
  // rows done from it without a sign, and a smaller total would wrap round. The clock for the time
  // left starts here too.
  explicit progress(std::size_t total) : total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}

  void begin() {
    if (terminal_) draw();
  }

  void add(const gts::sweep_row& row) {
    // The counters have no lock, so calls to add() must not overlap.
    ++done_;
    if (!row.passed()) ++failed_;
    // With >= the first row always sets the order, even at 0 s, and of two equal times the later
    // row is shown.
    if (row.seconds >= slowest_seconds_) slowest_seconds_ = row.seconds, slowest_order_ = row.order;
    if (terminal_) {
      draw();
      return;
    }
    std::fprintf(stderr, "%s: order %d %s in %.3f s (%zu of %zu done, %zu failed)\n", PROGRAM,
                 row.order, verdict(row), row.seconds, done_, total_, failed_);
  }

  // The line goes, so that what follows starts on a clean one.
  void end() {
    if (terminal_) std::fputs("\r\033[K", stderr);
  }

 private:
  void draw() {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::string line = std::to_string(done_) + " of " + std::to_string(total_) + " done, " +
                       std::to_string(failed_) + " failed";
    if (done_ > 0) {
      char slowest[64];
      std::snprintf(slowest, sizeof slowest, ", slowest %d (%.2f s)", slowest_order_,
                    slowest_seconds_);
      line += slowest;
      line += ", about " +
              duration(elapsed / static_cast<double>(done_) * static_cast<double>(total_ - done_)) +
              " left";
    }
    // The carriage return goes back to the start of the line, and the escape sequence clears what
    // a longer earlier line would leave behind the new one.
    std::fprintf(stderr, "\r%s: %s\033[K", PROGRAM, line.c_str());
    std::fflush(stderr);
  }

  std::size_t total_;
  bool terminal_;
  std::size_t done_ = 0;
  std::size_t failed_ = 0;
  int slowest_order_ = 0;
  double slowest_seconds_ = 0.0;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// The widths match those of the header in print_table() and must change with them. The two figures
// are strings so that a "-" can fill their column; the last %s is the remark of why_failed(),
// which brings its own two spaces or is empty.
constexpr const char* ROW_TEXT = "%5d  %12.6e  %15s  %19s  %-7s  %9.3f%s\n";

std::string figure(bool solved, double value) {
  char text[32] = "-";
  if (solved) std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Why a row FAILED, after its time: no answer, or the tests its answer failed; or what a PASSED
// rests on where the forward-error test cannot judge.
std::string why_failed(const gts::sweep_row& row) {
  if (row.passed() && row.figures.forward_error_judged) return "";
  if (row.passed()) {
    const std::string verdict = gts::verdict_text(row.figures);  // "PASSED on the residual alone"
    return "  " + verdict.substr(verdict.find(' ') + 1);
  }
  if (!row.solved) return "  " + row.failure;
  const std::string verdict = gts::verdict_text(row.figures);
  // Keeps what follows the first ": " of the verdict, as the row already has a column for the word
  // before it. This depends on the wording of gts::verdict_text().
  return "  " + verdict.substr(verdict.find(": ") + 2);
}

// A sweep of chosen conditions shows the one asked for beside kappa_1, in a column of its own.
void print_table(const std::vector<gts::sweep_row>& rows) {
  // One row with a condition of its own is enough to give the column to all rows, so that they
  // stay aligned.
  const bool asked = std::any_of(rows.begin(), rows.end(), [](const gts::sweep_row& row) {
    return row.options.condition > 0.0;
  });
  if (asked) std::printf("%12s  ", "kappa asked");
  std::printf("%5s  %12s  %15s  %19s  %-7s  %9s\n", "order", "kappa_1", "scaled residual",
              "forward error ratio", "verdict", "seconds");
  for (const gts::sweep_row& row : rows) {
    if (asked) std::printf("%12.6e  ", row.options.condition);
    std::printf(ROW_TEXT, row.order, row.condition,
                figure(row.solved, row.figures.scaled_residual).c_str(),
                figure(row.solved, row.figures.forward_error_ratio).c_str(), verdict(row),
                row.seconds, why_failed(row).c_str());
  }
  const gts::sweep_summary summary = gts::summarize(rows);
  if (summary.worst_order != 0)
    std::printf("worst forward error ratio: %s\n", gts::worst_place(summary).c_str());
  else
    std::printf("worst forward error ratio: none, no answer was scored\n");
  std::printf("failed: %d of %zu\n", summary.failed, rows.size());
}

// An output's folder that cannot take the file is told before the sweep, not after it.
std::string output_refused(const char* path) {
  if (path == nullptr || std::string_view(path) == gts::STANDARD_STREAM) return "";
  std::string folder = path;
  const std::size_t slash = folder.rfind('/');
  // "plots/a.svg" gives "plots", "a.svg" gives ".", and for "/a.svg" the minimum length of 1 keeps
  // "/" where an empty name would result.
  folder = slash == std::string::npos ? "." : folder.substr(0, std::max<std::size_t>(slash, 1));
  // Making a file in a folder takes both write and search permission on it.
  if (access(folder.c_str(), W_OK | X_OK) == 0) return "";
  return "cannot write " + in_quotes(path) + ": " + std::strerror(errno);
}

// The JSON and the picture of the rows, each written whole or not at all.
int write_outputs(const command_line& line, const std::vector<gts::sweep_row>& rows) {
  std::string text;
  if (line.json_path != nullptr) {
    if (gts::error e = gts::sweep_json(rows, text)) return fail(EXIT_CANNOT_SWEEP, e.message);
    if (gts::error e = gts::write_picture(text, line.json_path))
      return fail(EXIT_CANNOT_SWEEP, e.message);
  }
  if (line.plot_path != nullptr) {
    if (gts::error e = gts::sweep_svg(rows, text)) return fail(EXIT_CANNOT_SWEEP, e.message);
    if (gts::error e = gts::write_picture(text, line.plot_path))
      return fail(EXIT_CANNOT_SWEEP, e.message);
  }
  // Below 0 for "go on", as in parse_command_line(), since run() takes any status from 0 up as the
  // end of the run.
  return -1;
}

int run(int argc, char** argv) {
  command_line line;
  if (const int status = parse_command_line(argc, argv, line); status >= 0) return status;
  for (const char* path : {line.json_path, line.plot_path})
    if (std::string why = output_refused(path); !why.empty()) return fail(EXIT_CANNOT_SWEEP, why);
  // Before the folder is made: from here an ending signal is noted instead of killing the process,
  // so that the folder's destructor still runs.
  sweep_command::catch_interruptions();
  std::vector<gts::sweep_row> rows;
  gts::error swept;
  {
    // The block ends the folder's life before the handlers are given back and before
    // die_of_interruption(), which leaves the process without running destructors.
    sweep_command::scratch_folder folder;
    if (std::string why = folder.make(); !why.empty()) return fail(EXIT_CANNOT_SWEEP, why);
    // Without conditions there is one run for each order; with them options_refused() has left a
    // single order, so six conditions give 1 * 6 runs.
    progress shown(line.orders.size() * std::max<std::size_t>(1, line.conditions.size()));
    gts::sweep_options options;
    options.jobs = line.jobs;
    options.system = line.system;
    options.conditions = line.conditions;
    options.on_row = [&shown](const gts::sweep_row& row) { shown.add(row); };
    const auto solve = [&](const gts::test_system& system, std::vector<double>& x,
                           double& seconds) {
      return sweep_command::run_solver(line.solver, folder.path(), system, x, seconds);
    };
    shown.begin();
    swept = gts::sweep_timed(line.orders, solve, rows, options);
    shown.end();
  }
  sweep_command::release_interruptions();
  // Tested before `swept`, because an interrupted run_solver() returns an error too, and reporting
  // that would end the run with status 2 instead of by the signal. The number stays readable after
  // the handlers are restored.
  if (sweep_command::interruption() != 0) sweep_command::die_of_interruption();
  if (swept) return fail(EXIT_CANNOT_SWEEP, swept.message);
  // JSON on standard output stands in for the table.
  const bool json_out =
      line.json_path != nullptr && std::string_view(line.json_path) == gts::STANDARD_STREAM;
  // The table goes out before the files are written, so a file that fails does not cost the user
  // the results.
  if (!json_out) print_table(rows);
  if (const int status = write_outputs(line, rows); status >= 0) return status;
  return gts::summarize(rows).passed() ? 0 : EXIT_FAILED;
}

}  // namespace

int main(int argc, char** argv) {
  begin_run(PROGRAM);
  // A table that cannot be written is a failure, whatever it said.
  return end_run(run(argc, argv));
}
