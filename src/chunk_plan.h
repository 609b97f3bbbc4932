// The records of a system cut into chunks that any thread may form in any order, each once its
// rows of M are final: runs of records in file order, or, for a symmetric M formed on a thread or
// two, strips whose values are each formatted once for both of their places (paired_strips.h)
// followed by b as one chunk. The plan knows nothing of where the bytes go.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>

#include "paired_strips.h"
#include "records.h"

namespace gen_test_system::detail {

class chunk_plan {
 public:
  static constexpr int RECORDS_PER_CHUNK = 6144;
  // What any chunk's text may take: a run of records or a strip. A text's pages come only as
  // they are written, so a run's text takes no more memory than the run.
  static constexpr std::size_t CHUNK_CAPACITY =
      std::max(static_cast<std::size_t>(RECORDS_PER_CHUNK) * MATRIX_RECORD_MAX_LENGTH,
               paired_strips::TEXT_CAPACITY);
  // On more threads than this the formatting is no longer what decides the time, and the texts
  // that pass from strip to strip between the caches of several CPUs cost more than the
  // formatting they save (docs/performance.md).
  static constexpr int MAX_PAIRING_FORMERS = 2;

  // Strips where `paired`, which M must then be symmetric for, bit for bit.
  chunk_plan(const system_records& records, bool paired);

  int count() const { return count_; }
  long long first_record(int c) const;
  long long end_record(int c) const;
  // The rows of M that must be final before chunk c is formed: those of its entries of M, and as
  // many as the index of its last entry of b, since b[i] is final with row i.
  int rows_needed(int c) const;

  // The text of chunk c at `out`, which has room for CHUNK_CAPACITY bytes; returns its length,
  // or 0 where a record of unusual length stopped a strip. `spent` is memory that holds nothing
  // needed any more, for the strips' blocks.
  std::size_t form(int c, char* out, std::span<char> spent);

 private:
  bool of_strip(int c) const { return strips_ && c < strips_->count(); }

  const system_records records_;
  std::optional<paired_strips> strips_;
  const int count_;
};

// Whether M is symmetric bit for bit, as every generated system's is.
bool symmetric(const system_records& s);

}  // namespace gen_test_system::detail
