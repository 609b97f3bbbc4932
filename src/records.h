// The records of the system file, formed without the C library's formatter but to the same bytes:
// "%d" for the order, then "\n%3d %3d % .20e" for each entry of M and "\n%3d % .20e" for each
// entry of b. Every record after the first starts with its line feed, so the file ends without one.
#pragma once

#include <cstddef>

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

// The records of M[i][j] .. M[i][j + count - 1] at `out`, one after another, their values at
// row[j] ..; false, with the text unfinished, at a record that is not of the usual length.
bool put_usual_matrix_records(char* out, int i, int j, int count, const double* row);

// The text of a value within a record of the usual length of M.
inline constexpr int MATRIX_VALUE_LENGTH = MATRIX_RECORD_LENGTH - MATRIX_PREFIX_LENGTH;
// The records of M[i][j] .. M[i][j + count - 1] at `out`, one after another, each of the usual
// length, whose values have the texts at `values`, `values + stride`, and so on.
void put_matrix_records_of(char* out, int i, int j, int count, const char* values,
                           std::size_t stride);

// Where record r of a system of order n starts, counted from the start of the first, when every
// record before it has its usual length.
inline constexpr long long usual_start(int n, long long r) {
  const long long matrix_records = static_cast<long long>(n) * n;
  return (r < matrix_records ? r : matrix_records) * MATRIX_RECORD_LENGTH +
         (r > matrix_records ? r - matrix_records : 0) * RHS_RECORD_LENGTH;
}

// The records of a system, counting the entries of M row by row and then those of b.
struct system_records {
  int n;
  matrix_rows m;
  const double* b;
  long long count() const { return static_cast<long long>(n) * n + n; }
};

// Records first .. last - 1 at `out`; returns their end.
char* put_records(const system_records& s, long long first, long long last, char* out);

// The order's record at `out`, which has room for ORDER_RECORD_MAX_LENGTH bytes; returns its
// length.
inline constexpr int ORDER_RECORD_MAX_LENGTH = 16;
int put_order_record(char* out, int n);

// The length of the file as generated values make it, every exponent two digits wide.
long long system_file_length(int n);

}  // namespace gen_test_system::detail
