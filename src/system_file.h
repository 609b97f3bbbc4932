// The writer of the system file: one loop on every thread that claims the next chunk of the plan
// (chunk_plan.h), waits for its rows, forms it and puts it into a sink (chunk_sink.h), so that the
// writing starts before the computation ends.
#pragma once

#include <span>

#include "records.h"

namespace gen_test_system::detail {

// The rows of a system as the writer reads them: final up to a point that moves on while they are
// built. As given here, a system already built.
class row_source {
 public:
  virtual ~row_source() = default;
  // Runs tasks of the construction that no other thread has claimed, until none is left.
  virtual void help() {}
  // Returns once rows 0 .. rows - 1 of M and the same entries of b are final, running unclaimed
  // tasks of the construction meanwhile.
  virtual void wait_for_rows(int rows) { static_cast<void>(rows); }
  // Memory that holds nothing needed any more, and at each call all that it held before.
  virtual std::span<char> spent() const { return {}; }
  // Whether every row is final already. One still being built is symmetric bit for bit, as the
  // construction makes it; one given whole may not be.
  virtual bool complete() const { return true; }
};

// Writes the order and the records to `fd` on `threads` threads: up to a few form chunks as soon as
// their rows are final, and the rest help the source; 0, or the errno of the write that failed.
// Where `placeable`, no reader sees the file before it is complete, so a regular file gets its
// chunks at their places in any order.
int write_system(int fd, const system_records& records, row_source& rows, int threads,
                 bool placeable);

}  // namespace gen_test_system::detail
