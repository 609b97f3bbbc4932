// Reading an input whole: a regular file, or a pipe, a FIFO, standard input or a /proc file, none
// of which tells its size beforehand.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "gen_test_system/gen_test_system.h"

namespace gen_test_system::detail {

// Far above the largest system file (about 17.7 MB), so that a larger input is refused, not held.
inline constexpr std::size_t MAX_INPUT_BYTES = 64 << 20;
inline constexpr const char* STANDARD_INPUT = gen_test_system::STANDARD_STREAM;

// "standard input" for "-", otherwise the name quoted and escaped, for a message.
std::string shown_name(const char* path);

// The bytes of an input, followed by a NUL that is not one of them. Its room is never zeroed
// first: a system file is read straight into it, which would otherwise take twice as long.
class input_text {
 public:
  std::string_view view() const { return {bytes_.get(), size_}; }
  const char* c_str() const { return bytes_ != nullptr ? bytes_.get() : ""; }

 private:
  friend std::string read_to_end(int fd, const char* path, input_text& text);
  // Room for `capacity` bytes and the NUL, keeping the first size_.
  void reserve(std::size_t capacity);

  std::unique_ptr<char[]> bytes_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads all of `path` ("-": standard input) into `text`, up to MAX_INPUT_BYTES. Returns an empty
// string or why the input cannot be had, naming it; errno then holds the error of the system call
// that failed, or 0 where none did (an input too large).
std::string read_input(const char* path, input_text& text);

// The same for an open descriptor, which is left open.
std::string read_to_end(int fd, const char* path, input_text& text);

}  // namespace gen_test_system::detail
