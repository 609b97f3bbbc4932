// check_test_system: proves a system file intact and scores a solver's answer against it. This
// file only reads the command line and prints; reading and judging are the library's.
#include <getopt.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "gen_test_system/gen_test_system.h"
#include "program_run.h"
#include "quoting.h"
#include "system_option_args.h"
#include "verdict_words.h"

namespace gts = gen_test_system;
using namespace gts::detail;
using gts::FORWARD_ERROR_THRESHOLD;
using gts::RESIDUAL_THRESHOLD;

namespace {

// Checks a system file, optionally scores an answer against it, and turns the outcome into a
// report and an exit status. The command line becomes one struct; run then reads the files and
// gathers the outcome in a check_findings value, whose pointers to the system, the solution and
// the options are null where there is nothing to show. The text or the JSON report is printed from
// that value, and the picture, if asked for, is drawn from it afterwards. The steps share one
// convention: -1 means go on, and 0 or more is the exit status to end with.
constexpr int EXIT_INVALID = 1;

// Every line of the report. Those of a score take a prefix: "" for the solution, "reference "
// for the reference solve.
constexpr const char* ORDER_LINE_TEXT = "order: %d\n";
constexpr const char* NORMS_TEXT = "norm of M: %.6e\nnorm of b: %.6e\n";
constexpr const char* CONDITION_TEXT = "condition number: %.6e\n";
constexpr const char* VALID_TEXT = "valid\n";
constexpr const char* INVALID_TEXT = "invalid: line %ld: %s\n";
constexpr const char* SAME_BUILD_TEXT = "byte for byte what this build writes\n";
constexpr const char* AS_ASKED_TEXT = "not positive definite, as asked\n";
constexpr const char* OTHER_BUILD_TEXT =
    "differs from what this build writes from line %ld on (drawn with another seed, or from "
    "another C library's rand?)\n";
constexpr const char* ASKED_CONDITION_TEXT = "condition number: %.6e (kappa_2 asked for: %g)\n";
constexpr const char* MADE_OF_TEXT = "made of: %s\n";
constexpr const char* LINE_FEED_TEXT =
    "not byte for byte what this build writes: a line feed after the last record\n";
// The prefix is passed twice, once for each of the two lines. The string after the largest error
// is either empty or NON_FINITE_TEXT already filled in.
constexpr const char* ERRORS_TEXT = "%slargest error: %.6e%s\n%srelative error: %.6e\n";
constexpr const char* NON_FINITE_TEXT = " (x^[%d] is the first value that is not finite)";
// The string inside the brackets comes from negation(), so a pass ends in "(below T)" and a
// failure in "(not below T)", T being the threshold.
constexpr const char* RESIDUAL_TEXT = "%sscaled residual: %.6g %s (%sbelow %g)\n";
constexpr const char* RATIO_TEXT = "%sforward error ratio: %.6g %s (%sbelow %g)\n";
constexpr const char* NOTE_TEXT = "%snote: %s\n";
constexpr const char* VERDICT_TEXT = "verdict: %s\n";
constexpr const char* REFERENCE_PREFIX = "reference ";

// This is a printf format. Its conversions are, in order, the residual threshold, the forward
// error threshold and the help of the shared system options; the call in parse_command_line must
// pass them in that order, and a literal percent sign added here must be doubled.
constexpr const char* USAGE_TEXT =
    "usage: check_test_system [--strict] [--reference] [--json] [--plot FILE.svg]\n"
    "                         [--] SYSTEM_FILE [SOLUTION_FILE]\n"
    "       check_test_system -h | --help | --version\n"
    "\n"
    "Checks that SYSTEM_FILE is a system file as gen_test_system writes it: every\n"
    "record in its place and layout, every entry finite, M symmetric bit for bit\n"
    "and positive definite (it has a Cholesky factorization), and b equal to M * x\n"
    "for the known x, summed in the generator's order. Prints the order, the norms\n"
    "of M and b, the condition number kappa_1(M), and \"valid\" or the first line\n"
    "at fault; then whether the file is byte for byte what this build writes.\n"
    "\n"
    "With SOLUTION_FILE (n values, or n lines \"i value\"), also prints the largest\n"
    "and the relative error against the known x, the scaled residual\n"
    "||M x - b|| / (eps (||M|| ||x|| + ||b||) n), PASSED below %g, and the forward\n"
    "error ratio ||x - x_known||_1 / (||x_known||_1 kappa_1(M) eps), PASSED below\n"
    "%g, with eps = 2^-53; each line shows its threshold. The verdict is PASSED\n"
    "only when both pass, or on the residual alone where kappa_1 is too large for\n"
    "the forward error test to judge (NOT JUDGED).\n"
    "\n"
    "Either file may be -, standard input (not both); -- ends the options.\n"
    "  --strict         the file is valid only if it is byte for byte what this\n"
    "                   build writes\n"
    "  --reference      also score the solution of a Cholesky solve (\"reference\"\n"
    "                   lines)\n"
    "  --json           print the report as one JSON object instead (keys in the\n"
    "                   manual page)\n"
    "  --plot FILE.svg  with SOLUTION_FILE, also draw the error of each component\n"
    "                   and the residual of each row, beside the reference solve's,\n"
    "                   as an SVG picture\n"
    "  -h, --help       print this help and exit\n"
    "  --version        print the version and exit\n"
    "With the options SYSTEM_FILE was written with, it is rebuilt and proved byte\n"
    "for byte, and answers to a single-precision system are judged with\n"
    "u = 2^-24:\n"
    "%s"
    "\n"
    "Exit status: 0 valid (and PASSED), 1 not a valid system file, a FAILED\n"
    "solution or one that cannot be read as n values, 2 a usage error (--plot\n"
    "without a solution or for an invalid file too), a file that cannot be read or\n"
    "written, or too little memory.\n";

// The paths point into argv and are not owned. The defaults are what a run without options uses.
struct command_line {
  bool strict = false;
  bool reference = false;
  bool json = false;
  const char* plot_path = nullptr;  // none when no picture is asked for
  const char* system_path = nullptr;
  const char* solution_path = nullptr;  // none when only the file is checked
  gts::system_options system;
  bool system_given = false;  // any of the options of what the system is made of
};

// Values getopt_long returns for the long options without a short form. They start at 1 and stay
// clear of 'h' and of '?', which getopt_long returns for an error. They must also differ from the
// codes of the shared system options, which are looked at only after these cases.
enum option_code { STRICT = 1, REFERENCE, VERSION, JSON, PLOT };

// What the operands allow; "" or why they are refused.
std::string operands_refused(const command_line& line) {
  // The null test is needed because the solution is optional.
  const auto is_standard = [](const char* path) {
    return path != nullptr && std::string_view(path) == gts::STANDARD_STREAM;
  };
  if (is_standard(line.system_path) && is_standard(line.solution_path))
    return "standard input can be only one of the two files";
  if (line.plot_path != nullptr && line.solution_path == nullptr)
    return "--plot draws a solution: give SOLUTION_FILE after SYSTEM_FILE";
  // An empty name arrives here from "--plot=".
  if (line.plot_path != nullptr && (line.plot_path[0] == '\0' || is_standard(line.plot_path)))
    return "--plot needs a file name; standard output holds the report";
  // Catches standard output under another name, by comparing the open file rather than the text:
  // with "--plot out.txt > out.txt" the picture would overwrite the report. A name that does not
  // exist yet passes.
  if (line.plot_path != nullptr && is_standard_output(line.plot_path))
    return "--plot " + in_quotes(line.plot_path) +
           " is standard output, which holds the report: give another file";
  return {};
}

// Fills `line`; returns -1 to go on, otherwise the exit status.
int parse_command_line(int argc, char** argv, command_line& line) {
  static const option options[] = {
      {"help", no_argument, nullptr, 'h'},      {"version", no_argument, nullptr, VERSION},
      {"strict", no_argument, nullptr, STRICT}, {"reference", no_argument, nullptr, REFERENCE},
      {"json", no_argument, nullptr, JSON},     {"plot", required_argument, nullptr, PLOT},
      GEN_TEST_SYSTEM_SYSTEM_OPTION_ROWS,       {nullptr, 0, nullptr, 0}};
  opterr = 0;  // the messages below carry the program's prefix
  // With no '+' before the "h", GNU getopt_long moves operands behind the options, so "FILE
  // --json" works like "--json FILE" unless POSIXLY_CORRECT is set. After the loop the operands
  // start at optind.
  for (int code; (code = getopt_long(argc, argv, "h", options, nullptr)) != -1;) {
    switch (code) {
      case 'h':
        std::printf(USAGE_TEXT, RESIDUAL_THRESHOLD, FORWARD_ERROR_THRESHOLD,
                    gts::detail::SYSTEM_OPTIONS_HELP);
        // Ends the run at once: what follows --help is not looked at, while a faulty option before
        // it has already been refused.
        return 0;
      case VERSION:
        std::printf("check_test_system %s\n", gts::version());
        return 0;
      case STRICT:
        line.strict = true;
        break;
      case REFERENCE:
        line.reference = true;
        break;
      case JSON:
        line.json = true;
        break;
      case PLOT:
        line.plot_path = optarg;
        break;
      default: {
        if (gts::detail::is_system_option(code)) {
          // Set even when the value given equals the default, since giving the option is what asks
          // for the file to be compared with a rebuilt one.
          line.system_given = true;
          const std::string why = gts::detail::read_system_option(code, optarg, line.system);
          if (!why.empty()) return fail_usage(why);
          break;
        }
        // For a long option that lacks its argument, getopt_long returns '?' and leaves the
        // option's own code in optopt.
        if (optopt == PLOT) return fail_usage("--plot needs a file name");
        const std::string given = optopt != 0 && argv[optind - 1][1] != '-'
                                      ? std::string("-") + static_cast<char>(optopt)
                                      : argv[optind - 1];
        return fail_usage("unknown option " + in_quotes(given));
      }
    }
  }
  const int operands = argc - optind;
  if (operands < 1 || operands > 2)
    return fail_usage(operands < 1 ? "a system file is needed" : "too many operands");
  line.system_path = argv[optind];
  line.solution_path = operands == 2 ? argv[optind + 1] : nullptr;
  // Checked only now because the rules tie options to operands, and --plot may come before or
  // after the files.
  if (const std::string why = operands_refused(line); !why.empty()) return fail_usage(why);
  return -1;
}

void print_made_of(const gts::system_options& o) {
  std::printf(MADE_OF_TEXT, gts::detail::made_of_text(o).c_str());
}

void print_check(const gts::check_findings& f) {
  const gts::file_report& report = f.file;
  // A file can fail before its order is read; then there is no order to print.
  if (report.order_read) std::printf(ORDER_LINE_TEXT, report.order);
  if (f.options != nullptr) print_made_of(*f.options);
  if (report.m_norm > 0.0) std::printf(NORMS_TEXT, report.m_norm, report.b_norm);
  // 0 stands for no condition number asked for, which selects the plain line below.
  const double asked = f.options != nullptr ? f.options->condition : 0.0;
  if (f.system != nullptr && f.system->condition > 0.0 && asked > 0.0)
    std::printf(ASKED_CONDITION_TEXT, f.system->condition, asked);
  else if (f.system != nullptr && f.system->condition > 0.0)
    std::printf(CONDITION_TEXT, f.system->condition);
  // The findings above are printed for an invalid file too, as far as reading got. The condition
  // number is not, because run leaves f.system null when there is a fault.
  if (f.fault) {
    std::printf(INVALID_TEXT, f.fault.line, f.fault.message.c_str());
    return;
  }
  std::fputs(VALID_TEXT, stdout);
  if (report.not_positive_definite_as_asked) std::fputs(AS_ASKED_TEXT, stdout);
  // A file of order 0 or less gets "valid" and no line on how it compares with this build.
  if (report.order <= 0) return;
  if (report.same_as_this_build)
    std::fputs(SAME_BUILD_TEXT, stdout);
  else if (report.final_line_feed)
    std::fputs(LINE_FEED_TEXT, stdout);
  else
    std::printf(OTHER_BUILD_TEXT, report.first_difference_line);
}

const char* negation(bool passed) {
  return passed ? "" : "not ";
}

void print_score(const gts::score& score, const char* prefix) {
  // Large enough for the longest case: with a ten-digit index the text is 55 characters, and 56
  // with the terminating zero.
  char non_finite[64] = "";
  // A negative index means that every value is finite, and the string stays empty.
  if (score.first_non_finite >= 0)
    std::snprintf(non_finite, sizeof non_finite, NON_FINITE_TEXT, score.first_non_finite);
  std::printf(ERRORS_TEXT, prefix, score.largest_error, non_finite, prefix, score.relative_error);
  std::printf(RESIDUAL_TEXT, prefix, score.scaled_residual, verdict_word(score.residual_passed),
              negation(score.residual_passed), RESIDUAL_THRESHOLD);
  // The mark comes from the library instead of verdict_word because this test has a third outcome,
  // NOT JUDGED, besides passed and failed.
  std::printf(RATIO_TEXT, prefix, score.forward_error_ratio, gts::forward_error_mark(score),
              negation(score.forward_error_passed), FORWARD_ERROR_THRESHOLD);
  for (const std::string& note : gts::score_notes(score))
    std::printf(NOTE_TEXT, prefix, note.c_str());
}

// The library's failures other than a faulty file or answer: a usage error, an input that cannot
// be read, too little memory.
int fail_with(const gts::error& e) {
  // A faulty file or answer is a result of the check and gives 1; any other failure, such as too
  // little memory, means that the check could not be made and gives 2.
  const bool judged =
      e.what == gts::error::kind::invalid_system || e.what == gts::error::kind::solution;
  return fail(judged ? EXIT_INVALID : EXIT_USAGE, e.message);
}

// The report as text lines; the exit status, or -1 to go on.
int print_text_report(const gts::check_findings& f, gts::score& score) {
  print_check(f);
  // Not an end yet: run still has to refuse a picture before it returns EXIT_INVALID.
  if (f.fault) return -1;
  // Comes after print_check, so the findings on the file are printed even when the answer cannot
  // be read.
  if (f.solution_fault) return fail_with(f.solution_fault);
  // The reference solve shares `score` with the solution and has to come first: run takes the exit
  // status from what `score` holds at the end. Without a solution run ignores it, so a reference
  // score alone cannot fail the run.
  if (f.reference && f.system->order > 0 && !f.file.not_positive_definite_as_asked) {
    std::vector<double> x_reference;
    if (gts::error e = gts::reference_solution(*f.system, x_reference)) return fail_with(e);
    if (gts::error e = gts::score_solution(*f.system, x_reference, score)) return fail_with(e);
    print_score(score, REFERENCE_PREFIX);
  }
  if (f.solution == nullptr) return -1;
  if (gts::error e = gts::score_solution(*f.system, *f.solution, score)) return fail_with(e);
  print_score(score, "");
  std::printf(VERDICT_TEXT, gts::verdict_text(score).c_str());
  return -1;
}

int print_json_report(const gts::check_findings& f, gts::score& score) {
  std::string json;
  // The whole object is built before anything is printed, so a failure here leaves no partial JSON
  // on standard output.
  if (gts::error e = gts::json_report(f, json)) return fail_with(e);
  std::fputs(json.c_str(), stdout);
  if (f.solution_fault) return fail_with(f.solution_fault);
  if (f.solution == nullptr) return -1;
  // Scored here for the exit status alone; run reads it from `score`.
  if (gts::error e = gts::score_solution(*f.system, *f.solution, score)) return fail_with(e);
  return -1;
}

// Nothing is written where there is nothing to draw: an invalid file has no figures to show.
int draw_picture(const gts::check_findings& f, const char* path) {
  // Returns 2, which takes the place of the 1 an invalid file gives without --plot.
  if (f.fault)
    return fail(EXIT_USAGE, "no picture: the system file is invalid, and " + in_quotes(path) +
                                " is left as it was");
  std::string svg;
  // The picture is complete in memory before the path is touched.
  if (gts::error e = gts::svg_picture(f, svg)) return fail_with(e);
  if (gts::error e = gts::write_picture(svg, path)) return fail(EXIT_USAGE, e.message);
  return -1;
}

int run(int argc, char** argv) {
  command_line line;
  if (const int status = parse_command_line(argc, argv, line); status >= 0) return status;
  gts::test_system system;
  // Holds pointers to `line`, `system` and `x_hat`, so those must stay in place until the report
  // and the picture are done.
  gts::check_findings f;
  f.system_name = line.system_path;
  f.reference = line.reference;
  f.options = line.system_given ? &line.system : nullptr;
  f.fault = gts::read_test_system(line.system_path, system, &f.file, {line.strict, f.options});
  // Only an invalid system goes on to a report. A file that cannot be read, or too little memory,
  // ends the run here with a message and no report.
  if (f.fault && f.fault.what != gts::error::kind::invalid_system) return fail_with(f.fault);
  // From here on f.system is set exactly when there is no fault; the report functions rely on that
  // when they dereference it.
  if (!f.fault) f.system = &system;
  std::vector<double> x_hat;
  // The solution file is not opened when the system file is invalid.
  if (line.solution_path != nullptr && !f.fault) {
    // These two cases are refused without opening the solution file. Being of kind `solution`,
    // they end with status 1 through fail_with.
    if (system.order <= 0)
      f.solution_fault = {gts::error::kind::solution,
                          "an order of 0 or less has no solution to score"};
    else if (f.file.not_positive_definite_as_asked)
      f.solution_fault = {gts::error::kind::solution,
                          "M is not positive definite, as asked: there is no answer to score"};
    else
      f.solution_fault = gts::read_solution(line.solution_path, system.order, x_hat);
    if (!f.solution_fault) f.solution = &x_hat;
  }
  gts::score score;
  const int status = line.json ? print_json_report(f, score) : print_text_report(f, score);
  if (status >= 0) return status;
  // Reached only after a complete report. An unreadable solution has returned above, and --plot
  // requires a solution, so f has either a fault, which draw_picture refuses, or a solution to
  // draw.
  if (line.plot_path != nullptr)
    if (const int failed = draw_picture(f, line.plot_path); failed >= 0) return failed;
  if (f.fault) return EXIT_INVALID;
  // The short circuit matters: without a solution `score` says nothing about the file, and a valid
  // file gives 0.
  return f.solution == nullptr || score.passed() ? 0 : EXIT_INVALID;
}

}  // namespace

int main(int argc, char** argv) {
  // Has to precede any opening of files: it gives the messages their program name and occupies
  // standard streams that were closed, so that no file is opened on their descriptors.
  begin_run("check_test_system");
  // A report that cannot be written is a failure, whatever it said.
  return end_run(run(argc, argv));
}
