/* A C99 program over the installed C interface, as a user writes one: it makes a system into its
 * own buffers, writes it, reads and checks it back bit for bit, scores the known solution and the
 * reference solve, and sees each refused call end with its status while it goes on.
 *   c_consumer FOLDER    (exit status 0 when every step did as expected)
 * Built with -DGTS_CONSUMER_LIBRARY it is a shared object's code instead, without main: the test
 * links that object to the static archive. */
#include <errno.h>
#include <gen_test_system/gen_test_system_c.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ORDER 150

static int failed(const char* step, const gts_error* error) {
  fprintf(stderr, "c_consumer: %s: %s\n", step, error->message);
  return 1;
}

/* The refused calls: each must give its status, and the program must still be here after. */
static int refusals(const char* folder, double* m, double* b, double* x) {
  gts_error error;
  gts_score score;
  gts_reader* reader = NULL;
  int order = 0;
  char path[4096];
  const gts_system empty = {0, NULL, NULL, NULL, 0.0, NULL};
  if (gts_score_solution(&empty, x, 0, &score, &error) != GTS_ARGUMENT)
    return failed("an empty system scored", &error);
  if (gts_make(ORDER, NULL, -1, m, b, x, &error) != GTS_ARGUMENT)
    return failed("threads -1 made", &error);
  if (gts_make(701, NULL, 0, m, b, x, &error) != GTS_ARGUMENT) return failed("order 701 made", &error);
  if (gts_score_solution(NULL, x, ORDER, &score, &error) != GTS_ARGUMENT)
    return failed("a NULL system scored", &error);
  snprintf(path, sizeof path, "%s/no such file", folder);
  if (gts_reader_open(path, &reader, &order, &error) != GTS_FILE || error.error_number != ENOENT)
    return failed("a missing file opened", &error);
  /* A status without a gts_error to fill is still told. */
  if (gts_make(99, NULL, 0, m, b, x, NULL) != GTS_ARGUMENT) return 1;
  return 0;
}

static int same_bits(const double* a, const double* b, size_t count) {
  return memcmp(a, b, count * sizeof *a) == 0;
}

/* The buffers of one system, and room for a second of each to read back into. */
struct buffers {
  double *m, *b, *x, *read_m, *read_b, *read_x;
  size_t m_length, vector_length;
};

static int round_trip(const char* folder, const struct buffers* s) {
  gts_error error;
  char path[4096];
  /* The default options, as the macro gives them, make the default system. */
  const gts_options defaults = GTS_OPTIONS_INIT;
  if (gts_make(ORDER, &defaults, 0, s->m, s->b, s->x, &error) != GTS_OK)
    return failed("make", &error);
  const gts_system system = {ORDER, s->m, s->b, s->x, 0.0, NULL};
  snprintf(path, sizeof path, "%s/system.txt", folder);
  if (gts_write(&system, path, &error) != GTS_OK) return failed("write", &error);
  gts_reader* reader = NULL;
  int order = 0;
  gts_file_report report;
  gts_status status = gts_reader_open(path, &reader, &order, &error);
  if (status == GTS_OK && order == ORDER)
    status = gts_reader_check(reader, 1, NULL, s->read_m, s->read_b, s->read_x, &report, &error);
  gts_reader_close(reader);
  if (status != GTS_OK || order != ORDER) return failed("read", &error);
  if (!same_bits(s->read_m, s->m, s->m_length) || !same_bits(s->read_b, s->b, s->vector_length) ||
      !same_bits(s->read_x, s->x, s->vector_length) || !report.same_as_this_build ||
      report.condition != 0.0) {
    fprintf(stderr, "c_consumer: the file read back is not the system made\n");
    return 1;
  }
  /* The file is this build's, so the read left kappa_1 to be estimated when it is wanted. */
  double condition = 0.0;
  if (gts_condition(&system, &condition, &error) != GTS_OK) return failed("condition", &error);
  if (!(condition > 1.0)) {
    fprintf(stderr, "c_consumer: kappa_1 estimated as %g\n", condition);
    return 1;
  }
  gts_score known, reference;
  double* solved = s->read_x;
  if (gts_score_solution(&system, s->x, s->vector_length, &known, &error) != GTS_OK ||
      gts_reference_solution(&system, solved, s->vector_length, &error) != GTS_OK ||
      gts_score_solution(&system, solved, s->vector_length, &reference, &error) != GTS_OK)
    return failed("score", &error);
  if (!known.passed || known.largest_error != 0.0 || !reference.passed) {
    fprintf(stderr, "c_consumer: the known solution or the reference solve did not pass\n");
    return 1;
  }
  printf("C consumer of gen_test_system %s: order %d, reference forward error ratio %.3g\n",
         gts_version(), ORDER, reference.forward_error_ratio);
  return 0;
}

int consume(const char* folder) {
  gts_error error;
  struct buffers s;
  if (gts_sizes(ORDER, &s.m_length, &s.vector_length, &error) != GTS_OK)
    return failed("sizes", &error);
  double* matrices = malloc(2 * s.m_length * sizeof *matrices);
  double* vectors = malloc(4 * s.vector_length * sizeof *vectors);
  int status = 1;
  if (matrices != NULL && vectors != NULL) {
    s.m = matrices;
    s.read_m = matrices + s.m_length;
    s.b = vectors;
    s.x = vectors + s.vector_length;
    s.read_b = vectors + 2 * s.vector_length;
    s.read_x = vectors + 3 * s.vector_length;
    status = round_trip(folder, &s);
    if (status == 0) status = refusals(folder, s.m, s.b, s.x);
  }
  free(matrices);
  free(vectors);
  return status;
}

#ifndef GTS_CONSUMER_LIBRARY
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c_consumer FOLDER\n");
    return 2;
  }
  return consume(argv[1]);
}
#endif
