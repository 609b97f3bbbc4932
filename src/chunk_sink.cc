/*
 * Writes formed chunks to a descriptor, either at an offset computed from the record number or in
 * order of chunk number, and keeps the errno of a failed write where every thread can see it.
 */
#include "chunk_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "output_file.h"
#include "records.h"

namespace gen_test_system::detail {

void chunk_sink::fail(int error) {
  int none = 0;
  // Exchanges only while error_ is still 0, so the first failure is kept.
  error_.compare_exchange_strong(none, error);
}

bool placed_sink::put(int, const char* text, std::size_t length, long long first, long long end) {
  const long long at = usual_start(n_, first);
  // A different length would put the following records out of place, so nothing is written.
  if (static_cast<long long>(length) != usual_start(n_, end) - at) {
    unusual_ = true;
    return false;
  }
  if (const int failed_with = write_all_at(fd_, text, length, start_ + at); failed_with != 0) {
    fail(failed_with);
    return false;
  }
  return true;
}

// A failed write ends every turn, so that no thread waits for a chunk that will never be written.
bool in_turn_sink::put(int c, const char* text, std::size_t length, long long, long long) {
  turn_.wait_at_least(c);
  if (stopped()) return false;
  if (const int failed_with = write_all(fd_, text, length); failed_with != 0) {
    fail(failed_with);
    turn_.store(INT_MAX);
    return false;
  }
  turn_.store(c + 1);
  return true;
}

off_t first_place(int fd) {
  struct stat file {};
  const int flags = ::fcntl(fd, F_GETFL);
  if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || flags < 0 || (flags & O_APPEND) != 0)
    return -1;
  return ::lseek(fd, 0, SEEK_CUR);
}

}  // namespace gen_test_system::detail
