#include "records.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace gen_test_system::detail {

namespace {

constexpr const char* ORDER_RECORD = "%d";
static_assert(MAX_ORDER <= 1000, "indices are three digits wide");
static_assert(MATRIX_VALUE_LENGTH == E20_USUAL_LENGTH);

// "%3d" and the blank after it, for every index: blanks in place of leading zeros.
struct index_fields {
  static constexpr int WIDTH = INDEX_WIDTH + 1;
  char text[MAX_ORDER][WIDTH];
  constexpr index_fields() : text{} {
    for (int i = 0; i < MAX_ORDER; ++i) {
      text[i][0] = i >= 100 ? static_cast<char>('0' + i / 100) : ' ';
      // Tests the whole index, not the digit, so 105 keeps its inner zero while 7 gets two blanks.
      text[i][1] = i >= 10 ? static_cast<char>('0' + i / 10 % 10) : ' ';
      text[i][2] = static_cast<char>('0' + i % 10);
      text[i][3] = ' ';
    }
  }
};
constexpr index_fields INDEX_FIELDS;

char* put_index_field(char* out, int i) {
  std::memcpy(out, INDEX_FIELDS.text[i], index_fields::WIDTH);
  return out + index_fields::WIDTH;
}

// The line feed and the index field of row i, and room for a column's after them: the first
// word of each record of the row, held in a register and written whole, the column's field then
// over its last bytes.
struct row_prefix {
  char text[8];
  explicit row_prefix(int i) : text{'\n'} { put_index_field(text + 1, i); }
};
static_assert(1 + index_fields::WIDTH + INDEX_WIDTH == sizeof row_prefix::text);

// The line feed and the index fields of the record of M[i][j]; returns where its value goes.
char* put_matrix_prefix(char* out, const row_prefix& row, int j) {
  std::memcpy(out, row.text, sizeof row.text);
  return put_index_field(out + 1 + index_fields::WIDTH, j);
}

}  // namespace

char* put_matrix_record(char* out, int i, int j, double value) {
  return format_e20(put_matrix_prefix(out, row_prefix(i), j), value);
}

bool put_usual_matrix_records(char* out, int i, int j, int count, const double* row) {
  const row_prefix prefix(i);
  for (int k = 0; k < count; ++k) put_matrix_prefix(out + k * MATRIX_RECORD_LENGTH, prefix, j + k);
  return format_e20_usual(out + MATRIX_PREFIX_LENGTH, MATRIX_RECORD_LENGTH, row + j, count) ==
         count;
}

void put_matrix_records_of(char* out, int i, int j, int count, const char* values,
                           std::size_t stride) {
  const row_prefix prefix(i);
  for (const int end = j + count; j < end; ++j, out += MATRIX_RECORD_LENGTH, values += stride)
    std::memcpy(put_matrix_prefix(out, prefix, j), values, MATRIX_VALUE_LENGTH);
}

char* put_rhs_record(char* out, int i, double value) {
  *out++ = '\n';
  return format_e20(put_index_field(out, i), value);
}

char* put_records(const system_records& s, long long first, long long last, char* out) {
  const long long matrix_records = static_cast<long long>(s.n) * s.n;
  const long long matrix_end = std::min(last, matrix_records);
  long long r = first;
  // A row's records at a time, in one run where all are of the usual length, as they are in a
  // generated system; one by one where one is not.
  while (r < matrix_end) {
    const int i = static_cast<int>(r / s.n), j = static_cast<int>(r % s.n);
    const int count = static_cast<int>(std::min<long long>(s.n - j, matrix_end - r));
    if (put_usual_matrix_records(out, i, j, count, s.m[i])) {
      out += static_cast<std::size_t>(count) * MATRIX_RECORD_LENGTH;
    } else {
      for (int k = j; k < j + count; ++k) out = put_matrix_record(out, i, k, s.m[i][k]);
    }
    r += count;
  }
  for (; r < last; ++r) {
    const int i = static_cast<int>(r - matrix_records);
    out = put_rhs_record(out, i, s.b[i]);
  }
  return out;
}

int put_order_record(char* out, int n) {
  return std::snprintf(out, ORDER_RECORD_MAX_LENGTH, ORDER_RECORD, n);
}

long long system_file_length(int n) {
  const long long order_length = std::snprintf(nullptr, 0, ORDER_RECORD, n);
  if (n <= 0) return order_length;
  // The start of the record one past the last is the length of them all.
  return order_length + usual_start(n, static_cast<long long>(n) * n + n);
}

}  // namespace gen_test_system::detail
