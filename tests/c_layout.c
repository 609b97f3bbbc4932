/* Every fact of the C interface as a C compiler gives it: each constant, and each structure's size
 * and its fields' offsets, one a line. The Python and Fortran suites hold their mirrors against
 * this, so that a copy changed alone fails them.
 *   constant NAME VALUE
 *   struct NAME SIZE
 *   field STRUCT NAME OFFSET */
#include <gen_test_system/gen_test_system_c.h>
#include <stddef.h>
#include <stdio.h>

/* Prints one record a line on standard output: the constants first, then each structure followed
   at once by its fields. The macros make the printed label and the number from the same token, so
   a label cannot drift from what it measures, and a name the header lacks stops the build. Nothing
   is compared here and main returns 0 whatever the values are: judging them is left to whoever
   reads the lines. */
#define CONSTANT(name) printf("constant %s %.17g\n", #name, (double)(name))
/* sizeof counts the padding, that at the end included, so a mirror has to pad its last field as
   this compiler does. */
#define STRUCT(type) printf("struct %s %zu\n", #type, sizeof(type))
/* Offsets are in bytes from the start of the structure. A field of another width in a mirror moves
   the fields after it, unless padding takes up the difference. */
#define FIELD(type, name) printf("field %s %s %zu\n", #type, #name, offsetof(type, name))

/* The conversion to double lets integers, enumerators and floating constants share one format, and
   17 significant digits read back as the same double. Whole numbers stay exact up to 2^53. C
   cannot list its own names, so a constant added to the header needs its own line here to be seen. */
static void constants(void) {
  CONSTANT(GTS_MIN_ORDER);
  CONSTANT(GTS_MAX_ORDER);
  CONSTANT(GTS_RESIDUAL_THRESHOLD);
  CONSTANT(GTS_FORWARD_ERROR_THRESHOLD);
  CONSTANT(GTS_MESSAGE_CAPACITY);
  CONSTANT(GTS_DEFAULT_SEED);
  CONSTANT(GTS_OK);
  CONSTANT(GTS_ARGUMENT);
  CONSTANT(GTS_FILE);
  CONSTANT(GTS_MEMORY);
  CONSTANT(GTS_INVALID_SYSTEM);
  CONSTANT(GTS_SOLUTION);
  CONSTANT(GTS_SPECTRUM_ONE_LARGE);
  CONSTANT(GTS_SPECTRUM_ONE_SMALL);
  CONSTANT(GTS_SPECTRUM_GEOMETRIC);
  CONSTANT(GTS_SPECTRUM_ARITHMETIC);
  CONSTANT(GTS_SPECTRUM_RANDOM);
  CONSTANT(GTS_SOLUTION_RULE);
  CONSTANT(GTS_SOLUTION_ONES);
  CONSTANT(GTS_SOLUTION_RANDOM);
  CONSTANT(GTS_PRECISION_DOUBLE);
  CONSTANT(GTS_PRECISION_SINGLE);
  CONSTANT(GTS_ON_PURPOSE_NONE);
  CONSTANT(GTS_ON_PURPOSE_SINGULAR);
  CONSTANT(GTS_ON_PURPOSE_INDEFINITE);
  CONSTANT(GTS_FAILURE_NONE);
  CONSTANT(GTS_FAILURE_EXIT);
  CONSTANT(GTS_FAILURE_SIGNAL);
  CONSTANT(GTS_FAILURE_TIME_OUT);
  CONSTANT(GTS_FAILURE_ANSWER);
  CONSTANT(GTS_FAILURE_NOT_FINITE);
  CONSTANT(GTS_FAILURE_SOLVER);
}

/* Each field line repeats its structure's name and can be read without the line before it. Sizes
   and offsets do not tell types: an int replaced by a float of the same width leaves these lines
   as they were. */
static void structures(void) {
  STRUCT(gts_options);
  FIELD(gts_options, size);
  FIELD(gts_options, seed);
  FIELD(gts_options, condition);
  FIELD(gts_options, spectrum);
  FIELD(gts_options, solution);
  FIELD(gts_options, precision);
  FIELD(gts_options, failure);
  STRUCT(gts_error);
  FIELD(gts_error, status);
  FIELD(gts_error, line);
  FIELD(gts_error, error_number);
  FIELD(gts_error, message);
  STRUCT(gts_system);
  FIELD(gts_system, order);
  FIELD(gts_system, m);
  FIELD(gts_system, b);
  FIELD(gts_system, x);
  FIELD(gts_system, condition);
  FIELD(gts_system, options);
  STRUCT(gts_score);
  FIELD(gts_score, largest_error);
  FIELD(gts_score, relative_error);
  FIELD(gts_score, scaled_residual);
  FIELD(gts_score, forward_error_ratio);
  FIELD(gts_score, residual_passed);
  FIELD(gts_score, forward_error_passed);
  FIELD(gts_score, forward_error_judged);
  FIELD(gts_score, first_non_finite);
  FIELD(gts_score, whole_numbers);
  FIELD(gts_score, passed);
  STRUCT(gts_file_report);
  FIELD(gts_file_report, order_read);
  FIELD(gts_file_report, order);
  FIELD(gts_file_report, m_norm);
  FIELD(gts_file_report, b_norm);
  FIELD(gts_file_report, condition);
  FIELD(gts_file_report, same_as_this_build);
  FIELD(gts_file_report, first_difference_line);
  FIELD(gts_file_report, final_line_feed);
  FIELD(gts_file_report, not_positive_definite_as_asked);
  STRUCT(gts_answer);
  FIELD(gts_answer, system);
  FIELD(gts_answer, system_name);
  FIELD(gts_answer, file);
  FIELD(gts_answer, x_hat);
  FIELD(gts_answer, length);
  FIELD(gts_answer, reference);
  STRUCT(gts_sweep_row);
  FIELD(gts_sweep_row, order);
  FIELD(gts_sweep_row, condition);
  FIELD(gts_sweep_row, solved);
  FIELD(gts_sweep_row, figures);
  FIELD(gts_sweep_row, seconds);
  FIELD(gts_sweep_row, passed);
  FIELD(gts_sweep_row, cause);
  FIELD(gts_sweep_row, options);
  FIELD(gts_sweep_row, failure);
  STRUCT(gts_sweep_options);
  FIELD(gts_sweep_options, size);
  FIELD(gts_sweep_options, jobs);
  FIELD(gts_sweep_options, threads);
  FIELD(gts_sweep_options, system);
  FIELD(gts_sweep_options, conditions);
  FIELD(gts_sweep_options, condition_count);
  FIELD(gts_sweep_options, stop);
}

int main(void) {
  constants();
  structures();
  return 0;
}
