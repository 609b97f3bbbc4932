/* gen_test_system's C interface: the same systems, files and scores as the C++ header, for C99,
 * C++, and every language that calls C (Python's ctypes, Fortran's iso_c_binding).
 *
 * Every buffer is the caller's: the library never keeps a pointer past the call that received it,
 * and allocates nothing the caller must free except a gts_reader, which gts_reader_close frees.
 * M is stored row by row with leading dimension `order` (element (i, j) at m[i * order + j]);
 * being symmetric, it is also its own column-major form, and goes to LAPACK as it is.
 *
 * Every call that can fail returns a gts_status and, where `error` is not NULL, fills it: GTS_OK
 * with an empty message, or the kind of failure with the message the programs print. No call
 * prints, exits, aborts or changes the caller's signal dispositions or CPU mask, and any call may
 * be made from several threads at once.
 *
 * This header is the one home of the interface's facts (the orders, the thresholds, the status
 * codes, the capacities and the structures): the C++ header takes its constants from here, and
 * the Python and Fortran mirrors are held to the layout a C compiler gives these declarations.
 * A structure that carries its own `size` can grow at its end without breaking its callers. */
#ifndef GEN_TEST_SYSTEM_C_H
#define GEN_TEST_SYSTEM_C_H

#include <stddef.h>

#include "gen_test_system/version.h"

#if defined(__GNUC__)
#define GTS_API __attribute__((visibility("default")))
#else
#define GTS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The orders served. */
#define GTS_MIN_ORDER 100
#define GTS_MAX_ORDER 700

/* An answer passes when its scaled residual and its forward-error ratio stay below these. */
#define GTS_RESIDUAL_THRESHOLD 16.0
#define GTS_FORWARD_ERROR_THRESHOLD 30.0

/* The room for a message, its terminating NUL included; a longer one is cut short. */
#define GTS_MESSAGE_CAPACITY 1024

typedef enum gts_status {
  GTS_OK = 0,
  GTS_ARGUMENT = 1,       /* a refused order, thread count, size or null pointer */
  GTS_FILE = 2,           /* a file that cannot be opened, read or written; see error_number */
  GTS_MEMORY = 3,         /* not enough memory */
  GTS_INVALID_SYSTEM = 4, /* not a valid system file; see line */
  GTS_SOLUTION = 5        /* an answer that cannot be read as `order` values */
} gts_status;

/* ---- Systems on demand: what a system is made of (gen_test_system.h's system_options) ---- */

typedef enum gts_spectrum {
  GTS_SPECTRUM_ONE_LARGE = 0, /* lambda_1 = 1, the rest 1/K */
  GTS_SPECTRUM_ONE_SMALL = 1, /* lambda_n = 1/K, the rest 1 */
  GTS_SPECTRUM_GEOMETRIC = 2, /* lambda_i = K^(-(i-1)/(n-1)) */
  GTS_SPECTRUM_ARITHMETIC = 3, /* lambda_i = 1 - (1 - 1/K) (i-1)/(n-1) */
  GTS_SPECTRUM_RANDOM = 4     /* log-uniform: K^(-u), u drawn in [0, 1] */
} gts_spectrum;

typedef enum gts_solution_kind {
  GTS_SOLUTION_RULE = 0,  /* x[i] = (i mod floor(n/100)) + 1 */
  GTS_SOLUTION_ONES = 1,  /* every x[i] = 1 */
  GTS_SOLUTION_RANDOM = 2 /* drawn, each with a full set of significant digits */
} gts_solution_kind;

typedef enum gts_precision { GTS_PRECISION_DOUBLE = 0, GTS_PRECISION_SINGLE = 1 } gts_precision;

/* Failure on purpose: the chosen spectrum's smallest eigenvalue, 1/K, made 0 or -1/K. */
typedef enum gts_on_purpose {
  GTS_ON_PURPOSE_NONE = 0,
  GTS_ON_PURPOSE_SINGULAR = 1,  /* M singular */
  GTS_ON_PURPOSE_INDEFINITE = 2 /* M indefinite */
} gts_on_purpose;

#define GTS_DEFAULT_SEED 853u

/* The caller sets `size` to sizeof(gts_options), as GTS_OPTIONS_INIT does, so that fields added
 * at the end later keep this layout's callers working. */
typedef struct gts_options {
  size_t size; /* sizeof(gts_options) */
  unsigned seed;    /* 0 is refused */
  double condition; /* 0: M = A A^T of a drawn A; K >= 1: a chosen spectrum of condition K */
  int spectrum;     /* a gts_spectrum, with a condition */
  int solution;     /* a gts_solution_kind */
  int precision;    /* a gts_precision */
  int failure;      /* a gts_on_purpose, with a condition */
} gts_options;

/* The default system, byte for byte what gen_test_system writes with no options. */
#define GTS_OPTIONS_INIT                                                                    \
  {                                                                                         \
    sizeof(gts_options), GTS_DEFAULT_SEED, 0.0, GTS_SPECTRUM_GEOMETRIC, GTS_SOLUTION_RULE, \
        GTS_PRECISION_DOUBLE, GTS_ON_PURPOSE_NONE                                           \
  }

/* What went wrong. Filled by the call that received it; the caller owns it. */
typedef struct gts_error {
  gts_status status;
  long line;        /* GTS_INVALID_SYSTEM: the first line at fault, counting from 1; else 0 */
  int error_number; /* GTS_FILE: the errno of the failed system call, where there was one; else 0 */
  char message[GTS_MESSAGE_CAPACITY]; /* NUL-terminated; empty for GTS_OK */
} gts_error;

/* A system held in the caller's buffers, which the call only reads: m holds order * order
 * values, b and x order values each. `condition` is kappa_1(M), or 0 where it is not yet known
 * (a call that needs it then estimates it, the same way every time: gts_condition). */
typedef struct gts_system {
  int order;
  const double* m;
  const double* b;
  const double* x;
  double condition;
  const gts_options* options; /* what the system was made of; NULL: the default system */
} gts_system;

/* How close an answer x^ comes; the fields mean what they mean in the C++ header's `score`. */
typedef struct gts_score {
  double largest_error;       /* max |x^ - x| */
  double relative_error;      /* ||x^ - x||_inf / ||x||_inf */
  double scaled_residual;     /* ||M x^ - b|| / (eps (||M|| ||x^|| + ||b||) n), inf-norms */
  double forward_error_ratio; /* ||x^ - x||_1 / (||x||_1 kappa_1(M) eps), eps = 2^-53 */
  int residual_passed;        /* 1: scaled residual below GTS_RESIDUAL_THRESHOLD */
  int forward_error_passed;   /* 1: ratio below GTS_FORWARD_ERROR_THRESHOLD */
  int forward_error_judged;   /* 0: 30 kappa_1 u is too large for the ratio to fail any answer
                                 (NOT JUDGED); the verdict then rests on the residual */
  int first_non_finite;       /* the first i where x^[i] is not finite; -1 if none */
  int whole_numbers;          /* 1: x and x^ are whole numbers, so rounding can hide an error */
  int passed;                 /* 1: both tests passed */
} gts_score;

/* What reading a system file found besides its values, as far as it got. */
typedef struct gts_file_report {
  int order_read; /* 1: the first line is an order, held in `order` */
  int order;
  double m_norm;              /* ||M||_inf */
  double b_norm;              /* ||b||_inf */
  double condition;           /* kappa_1(M), or 0 where it is not yet known: see below */
  int same_as_this_build;     /* 1: byte for byte what this build writes */
  long first_difference_line; /* else the first line that is not; 0 when unknown */
  int final_line_feed;        /* 1: that difference is one line feed after the last record */
  int not_positive_definite_as_asked; /* 1: M is not positive definite, as the options asked:
                                         valid, with no kappa_1 and no answer to score */
} gts_file_report;

/* Removes the named temporaries of the writes in progress in this process, as the C++
 * remove_unfinished_files does: async-signal-safe, for the caller's own handler of SIGINT,
 * SIGTERM and SIGHUP (the library installs none). */
GTS_API void gts_remove_unfinished_files(void);

/* "MAJOR.MINOR.PATCH", a static string. */
GTS_API const char* gts_version(void);

/* The lengths, in doubles, of the buffers a system of `order` needs: order * order for M,
 * order for b and for x (none for an order of 0 or less). Refuses an order above GTS_MAX_ORDER;
 * orders below GTS_MIN_ORDER are served by the solutions ones and random alone, which gts_make
 * checks. */
GTS_API gts_status gts_sizes(int order, size_t* m_length, size_t* vector_length, gts_error* error);

/* Makes the system of `order` and `options` (NULL: the default system) into the caller's
 * buffers, of the lengths gts_sizes gives, on up to `threads` threads (0: as many as the process
 * may use; a count above them is taken as that many). The same bits for every thread count.
 * Options whose `size` is not sizeof(gts_options), or that this build cannot make, are refused
 * with GTS_ARGUMENT. */
GTS_API gts_status gts_make(int order, const gts_options* options, int threads, double* m,
                            double* b, double* x, gts_error* error);

/* Makes the system of `order` and `options` (NULL: the default system) and writes it as a
 * system file to `path` ("-": standard output). A regular file is replaced whole or not at all. */
GTS_API gts_status gts_write_order(int order, const gts_options* options, int threads,
                                   const char* path, gts_error* error);

/* Writes the caller's system as a system file, as gts_write_order does. */
GTS_API gts_status gts_write(const gts_system* system, const char* path, gts_error* error);

/* Reading a system file takes two calls, so that the caller can size its buffers between them:
 * gts_reader_open reads the whole file ("-": standard input) and its order; gts_reader_check
 * checks it and fills the buffers. The reader is the library's until gts_reader_close. */
typedef struct gts_reader gts_reader;

/* On success *reader is a new reader and *order the file's first line, for gts_sizes. */
GTS_API gts_status gts_reader_open(const char* path, gts_reader** reader, int* order,
                                   gts_error* error);

/* The same, given room for M before the order is known (m_length values; m NULL: none): where the
 * file's first line gives an order n with n * n <= m_length, each row of M that the file is found
 * to hold as this build writes it goes to m, of leading dimension n, while the file is read, so
 * that gts_reader_check given this m has no rows left to copy. m holds nothing of worth until
 * gts_reader_check has filled it. */
GTS_API gts_status gts_reader_open_into(const char* path, double* m, size_t m_length,
                                        gts_reader** reader, int* order, gts_error* error);

/* Checks the file as check_test_system does (strict: valid only if byte for byte what this
 * build writes; `options`: what the file was written with, NULL: judged on what it shows) and
 * fills m, b and x, of the lengths gts_sizes gives for the order; any of them may be NULL when
 * the caller wants only the verdict. `report` may be NULL; it is filled as far as the check got,
 * also for an invalid file. A file byte for byte what this build writes is known valid from its
 * bytes, its values are the system this build makes, and its M is known positive definite, so it
 * is neither parsed nor factored: report->condition is then 0 ("not yet known", never a
 * figure), and gts_condition, or a call that needs kappa_1 given a gts_system whose condition is
 * 0, estimates it. Any other valid file is factored to be judged, and report->condition holds
 * kappa_1. */
GTS_API gts_status gts_reader_check(gts_reader* reader, int strict, const gts_options* options,
                                    double* m, double* b, double* x, gts_file_report* report,
                                    gts_error* error);

/* Frees the reader; NULL is allowed. */
GTS_API void gts_reader_close(gts_reader* reader);

/* kappa_1(M), estimated from M's Cholesky factor (the system's own `condition` where it is set):
 * what every face gives for a condition left at 0. */
GTS_API gts_status gts_condition(const gts_system* system, double* condition, gts_error* error);

/* Scores the answer x_hat, of `length` values, against the system. */
GTS_API gts_status gts_score_solution(const gts_system* system, const double* x_hat,
                                      size_t length, gts_score* score, gts_error* error);

/* Reads an answer for a system of `order` from a file ("-": standard input) into x_hat, of
 * `order` values: numbers separated by white space, or lines "i value". */
GTS_API gts_status gts_read_solution(const char* path, int order, double* x_hat,
                                     gts_error* error);

/* What a backward-stable solver reaches on this very system: M x = b solved by Cholesky, into
 * x, of `length` values (the order). */
GTS_API gts_status gts_reference_solution(const gts_system* system, double* x, size_t length,
                                          gts_error* error);

/* ---- The report and the picture of one answer, and the sweep ----
 *
 * Every call that gives a text takes the caller's buffer `text` of `capacity` bytes and sets
 * *length to the text's length, its terminating NUL not counted. With text NULL and capacity 0
 * the call only sets *length, so that the caller can size the buffer; a buffer shorter than
 * *length + 1 is refused with GTS_ARGUMENT, *length set and the buffer left as it was. */

/* One answer to one system, as the report and the picture show it. */
typedef struct gts_answer {
  const gts_system* system;
  const char* system_name;     /* the name the report gives the system; NULL: "" */
  const gts_file_report* file; /* what gts_reader_check found; NULL: a system gts_make made */
  const double* x_hat;         /* the answer, of `length` values; NULL: none (a report only) */
  size_t length;
  int reference; /* 1: with the reference solve's figures, as check_test_system --reference */
} gts_answer;

/* The report as check_test_system --json gives it, one JSON object with the keys its manual
 * page lists. */
GTS_API gts_status gts_answer_json(const gts_answer* answer, char* text, size_t capacity,
                                   size_t* length, gts_error* error);

/* The picture as check_test_system --plot draws it, a self-contained SVG document; it needs an
 * answer. */
GTS_API gts_status gts_answer_svg(const gts_answer* answer, char* text, size_t capacity,
                                  size_t* length, gts_error* error);

/* The caller's solver: solves M x = b for `system` into x, of system->order values, and returns
 * GTS_OK; or GTS_SOLUTION with the reason in error->message (the library gives it empty), which
 * makes this order a FAILED row and the sweep goes on; any other status stops the sweep, which
 * returns that status and message. The system's buffers are the library's, for this call only. */
typedef gts_status (*gts_solve_function)(void* context, const gts_system* system, double* x,
                                         gts_error* error);

/* Why an order of a sweep FAILED. */
typedef enum gts_failure_cause {
  GTS_FAILURE_NONE = 0,       /* an answer was scored: its figures tell whether it passed */
  GTS_FAILURE_EXIT = 1,       /* the solver's process exited with a status other than 0 */
  GTS_FAILURE_SIGNAL = 2,     /* the solver's process was ended by a signal */
  GTS_FAILURE_TIME_OUT = 3,   /* the solver ran past its time bound */
  GTS_FAILURE_ANSWER = 4,     /* the answer is missing, short, or not `order` numbers */
  GTS_FAILURE_NOT_FINITE = 5, /* the answer holds a value that is not finite */
  GTS_FAILURE_SOLVER = 6      /* the solver reported an error, or threw */
} gts_failure_cause;

/* One order of a sweep. */
typedef struct gts_sweep_row {
  int order;
  double condition; /* kappa_1(M) */
  int solved;       /* 1: the solver gave an answer and it was scored into `figures` */
  gts_score figures;
  double seconds; /* the solver's wall time */
  int passed;     /* 1: solved and both figures passed */
  int cause;      /* a gts_failure_cause */
  gts_options options; /* what the system was made of: its condition is the one asked for */
  char failure[GTS_MESSAGE_CAPACITY]; /* why there is no answer, when not solved; else empty */
} gts_sweep_row;

/* How a sweep runs. The caller sets `size` to sizeof(gts_sweep_options), as
 * GTS_SWEEP_OPTIONS_INIT does. */
typedef struct gts_sweep_options {
  size_t size; /* sizeof(gts_sweep_options) */
  int jobs;    /* orders solved at once (0 or 1: one; with more, `solve` is called from that many
                  threads at once) */
  int threads; /* threads that make each system (0: the CPUs this process may use, shared by the
                  jobs) */
  const gts_options* system; /* what every system is made of; NULL: the default system */
  const double* conditions;  /* NULL, or condition_count conditions K: each order is solved at
                                each K in turn (system->condition unused), its error seen
                                against kappa */
  size_t condition_count;
  const int* stop; /* NULL, or a word read (atomically) before the first order and as each order
                      ends: once it is nonzero no order is begun, and the sweep returns
                      GTS_ARGUMENT when the orders under way are done */
} gts_sweep_options;

/* One order at a time, each system made on every CPU, of the default system, never stopped. */
#define GTS_SWEEP_OPTIONS_INIT \
  { sizeof(gts_sweep_options), 1, 0, NULL, NULL, 0, NULL }

/* Runs `solve` for each of the `count` orders (each served) as `options` say (NULL: as
 * GTS_SWEEP_OPTIONS_INIT). rows, of `count` entries (count * condition_count with conditions),
 * receives the rows in the orders' order, each order's at its conditions in theirs, and *done
 * how many were filled: all of them unless the sweep was stopped. */
GTS_API gts_status gts_sweep(const int* orders, size_t count, const gts_sweep_options* options,
                             gts_solve_function solve, void* context, gts_sweep_row* rows,
                             size_t* done, gts_error* error);

/* The rows and their summary as sweep_test_system --json gives them. */
GTS_API gts_status gts_sweep_json(const gts_sweep_row* rows, size_t count, char* text,
                                  size_t capacity, size_t* length, gts_error* error);

/* The rows as sweep_test_system --plot draws them, a self-contained SVG document. */
GTS_API gts_status gts_sweep_svg(const gts_sweep_row* rows, size_t count, char* text,
                                 size_t capacity, size_t* length, gts_error* error);

#ifdef __cplusplus
}
#endif

#endif /* GEN_TEST_SYSTEM_C_H */
