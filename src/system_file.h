// The records of the system file, formed without the C library's formatter but to the same bytes:
// "%d" for the order, then "\n%3d %3d % .20e" for each entry of M and "\n%3d % .20e" for each
// entry of b. Every record after the first starts with its line feed, so the file ends without one.
#pragma once

#include "decimal_format.h"
#include "test_system.h"

namespace gen_test_system::detail {

inline constexpr int INDEX_WIDTH = 3;
inline constexpr int MATRIX_RECORD_MAX_LENGTH = 1 + 2 * (INDEX_WIDTH + 1) + E20_MAX_LENGTH;
inline constexpr int RHS_RECORD_MAX_LENGTH = 1 + INDEX_WIDTH + 1 + E20_MAX_LENGTH;
// The lengths of records whose value has a two-digit exponent, as every value of a generated
// system has.
inline constexpr int MATRIX_RECORD_LENGTH = MATRIX_RECORD_MAX_LENGTH - 1;
inline constexpr int RHS_RECORD_LENGTH = RHS_RECORD_MAX_LENGTH - 1;
// What stands before a record's value: its line feed and its index fields, each with one blank.
inline constexpr int MATRIX_PREFIX_LENGTH = 1 + 2 * (INDEX_WIDTH + 1);
inline constexpr int RHS_PREFIX_LENGTH = 1 + INDEX_WIDTH + 1;

// Lines count from 1: the order, then the records of M row by row, then those of b.
inline constexpr long ORDER_LINE = 1;
inline constexpr long matrix_record_line(int n, int i, int j) {
  return ORDER_LINE + 1 + static_cast<long>(i) * n + j;
}
inline constexpr long rhs_record_line(int n, int i) {
  return ORDER_LINE + 1 + static_cast<long>(n) * n + i;
}

// Each writes the record at `out` and returns its end; indices are below MAX_ORDER.
char* put_matrix_record(char* out, int i, int j, double value);
char* put_rhs_record(char* out, int i, double value);

// The text of a value within a record of the usual length of M.
inline constexpr int MATRIX_VALUE_LENGTH = MATRIX_RECORD_LENGTH - MATRIX_PREFIX_LENGTH;
// The record of M[i][j] at `out`, of the usual length, whose value has the text at `value`.
void put_matrix_record_of(char* out, int i, int j, const char* value);

// Builds the system of order n in ws, as build_test_system does, and writes its file to `fd`
// while it is built: each band of rows of M goes out once it is final, so that the writing starts
// before the computation ends. For a file no reader sees before it is complete: a regular file
// gets its chunks at their places in any order.
// Returns 0, or the errno of the write that failed; the system is then still built.
int build_and_write_system(int fd, working_set& ws, int n, int threads = 0);

}  // namespace gen_test_system::detail
