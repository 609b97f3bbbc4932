/*
 * Maps a chunk number to its range of records, to the rows that range depends on and to its text.
 * Without strips a chunk is a fixed run of records; with them it is a strip's rows of M, and the
 * chunk after the last strip is b.
 */
#include "chunk_plan.h"

#include <algorithm>

#include "same_bits.h"

namespace gen_test_system::detail {

static_assert(paired_strips::TEXT_CAPACITY <= chunk_plan::CHUNK_CAPACITY);
static_assert(MAX_ORDER * RHS_RECORD_MAX_LENGTH <= chunk_plan::CHUNK_CAPACITY);

namespace {

// Rounds up, so that a partial last run gets its own chunk: 20000 records give (20000 + 8191) /
// 8192 = 3.
int record_chunk_count(const system_records& r) {
  return static_cast<int>((r.count() + chunk_plan::RECORDS_PER_CHUNK - 1) /
                          chunk_plan::RECORDS_PER_CHUNK);
}

}  // namespace

chunk_plan::chunk_plan(const system_records& records, bool paired)
    : records_(records),
      strips_(paired ? std::optional<paired_strips>(std::in_place, records.m, records.n)
                     : std::nullopt),
      count_(strips_ ? strips_->count() + 1 : record_chunk_count(records)) {}

long long chunk_plan::first_record(int c) const {
  if (!strips_) return static_cast<long long>(c) * RECORDS_PER_CHUNK;
  return static_cast<long long>(of_strip(c) ? strips_->first_row(c) : records_.n) * records_.n;
}

long long chunk_plan::end_record(int c) const {
  if (!strips_) return std::min(first_record(c) + RECORDS_PER_CHUNK, records_.count());
  return of_strip(c) ? static_cast<long long>(strips_->end_row(c)) * records_.n : records_.count();
}

// For order 100 in plain runs, chunk 0 ends at record 8191, in row 81, so it needs 82 rows. A
// chunk that reaches into b needs the larger of the two counts.
int chunk_plan::rows_needed(int c) const {
  const long long last = end_record(c) - 1;
  const long long matrix_records = static_cast<long long>(records_.n) * records_.n;
  const long long rows_of_m =
      first_record(c) < matrix_records ? std::min(last, matrix_records - 1) / records_.n + 1 : 0;
  const long long rows_of_b = last >= matrix_records ? last - matrix_records + 1 : 0;
  return static_cast<int>(std::max(rows_of_m, rows_of_b));
}

std::size_t chunk_plan::form(int c, char* out, std::span<char> spent) {
  if (!of_strip(c))
    return static_cast<std::size_t>(put_records(records_, first_record(c), end_record(c), out) -
                                    out);
  if (!strips_->form(c, out, spent)) return 0;
  // A strip that succeeds holds only records of the usual length, so the record count gives the
  // text's length.
  return static_cast<std::size_t>(end_record(c) - first_record(c)) * MATRIX_RECORD_LENGTH;
}

bool symmetric(const system_records& s) {
  for (int i = 0; i < s.n; ++i) {
    for (int j = 0; j < i; ++j) {
      if (!same_bits(s.m[i][j], s.m[j][i])) return false;
    }
  }
  return true;
}

}  // namespace gen_test_system::detail
