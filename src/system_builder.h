// The construction of a test system cut into tasks that any number of threads claim in turn, so
// that the rows of M and b become final band by band, in file order, while later ones are formed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <span>

#include "gram_kernel.h"
#include "parallel.h"
#include "test_system.h"

namespace gen_test_system::detail {

class system_builder {
 public:
  // Fills x at once; a, m and b are filled by the tasks. n is from MIN_ORDER to MAX_ORDER.
  // `draw_pieces` is how many ranges of rows of A are drawn side by side, each from its own jump
  // into the sequence of draws: one for each thread that will take tasks.
  system_builder(working_set& ws, int n, int draw_pieces);
  // The same into arrays of its own choosing: a caller's buffers, where their layout is the
  // stages' own (order MAX_ORDER).
  system_builder(factor_matrix& a, matrix& m, vector& x, vector& b, int n, int draw_pieces);

  // Claims the next task and runs it: first the pieces of A, then the blocks of M column band by
  // column band. A block waits, asleep, until all of A is drawn. Returns false, and runs nothing,
  // once every task has been claimed.
  bool run_one_task();

  // Rows 0 .. rows_final().load() - 1 of m and the same entries of b hold their final values.
  const wait_word& rows_final() const { return rows_final_; }

  // The memory of the factor that no task reads any more, and may hold something else: the
  // panels of the rows that are final, since every block left reads only later rows; all of it
  // once every row is final.
  std::span<char> spent_factor() const;

 private:
  void draw_piece(int piece);
  void form_block(int t);
  void column_band_done();

  factor_matrix& a_;
  matrix& m_;
  vector& x_;
  vector& b_;
  const int n_;
  const int pieces_;
  const int tasks_;
  const gram_kernel& kernel_;
  std::atomic<int> next_task_{0};
  wait_word pieces_drawn_{0};
  std::unique_ptr<std::atomic<int>[]> blocks_left_;  // in each column band
  std::mutex bands_lock_;
  int bands_done_ = 0;  // under bands_lock_
  wait_word rows_final_{0};
};

// `threads` as threads_or_all resolves it, no more than the order gives work for.
int threads_for_order(int n, int threads);

// Builds the system of order n in ws, as build_test_system does, and writes its file to `fd`
// while it is built: each band of rows of M goes out once it is final. For a file no reader sees
// before it is complete: a regular file gets its chunks at their places in any order.
// Returns 0, or the errno of the write that failed; the system is then still built.
int build_and_write_system(int fd, working_set& ws, int n, int threads = 0);

}  // namespace gen_test_system::detail
