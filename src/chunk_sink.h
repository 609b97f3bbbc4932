// Where the chunks of a system file go, from whichever thread formed them. A placed sink writes
// each chunk at its place with pwrite, in any order: for a regular file that no one reads before
// it is complete, where the places assume every record of the usual length. An in-turn sink
// writes the chunks in file order, each thread waiting for its chunk's turn: for pipes, devices
// and standard output, and for a file whose placing stopped.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>

#include "parallel.h"

namespace gen_test_system::detail {

class chunk_sink {
 public:
  virtual ~chunk_sink() = default;
  // Puts the text of chunk c, records first .. end - 1; false once the sink has stopped, with the
  // reason kept.
  virtual bool put(int c, const char* text, std::size_t length, long long first, long long end) = 0;
  bool stopped() const { return unusual_ || error_ != 0; }
  // The errno of the first write that failed, or 0.
  int error() const { return error_; }

 protected:
  void fail(int error);
  std::atomic<bool> unusual_{false};

 private:
  std::atomic<int> error_{0};
};

class placed_sink : public chunk_sink {
 public:
  // `start`: where the first record goes; n: the order.
  placed_sink(int fd, off_t start, int n) : fd_(fd), start_(start), n_(n) {}
  // Also false where the text is not as long as records of the usual length make it.
  bool put(int c, const char* text, std::size_t length, long long first, long long end) override;
  // Whether a record of unusual length stopped it.
  bool unusual() const { return unusual_; }

 private:
  const int fd_;
  const off_t start_;
  const int n_;
};

class in_turn_sink : public chunk_sink {
 public:
  explicit in_turn_sink(int fd) : fd_(fd) {}
  bool put(int c, const char* text, std::size_t length, long long first, long long end) override;

 private:
  const int fd_;
  wait_word turn_{0};  // the chunk to be written next
};

// Where the records of `fd` may be written at their places: the offset of the first, or -1. Only
// a regular file has places, and one opened to append puts every write at its end.
off_t first_place(int fd);

}  // namespace gen_test_system::detail
