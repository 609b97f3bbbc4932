// Reading an input whole: a regular file, or a pipe, a FIFO, standard input or a /proc file, none
// of which tells its size beforehand.
#pragma once

#include <atomic>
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

// How far an input read on one thread has come, for others that use its bytes meanwhile: `room`
// holds the first `count` of them and stays where it is, even should a file larger than it said
// make the text grow, until the text is read again or destroyed. `ended` once no more will come.
struct input_progress {
  std::atomic<const char*> room{nullptr};
  std::atomic<std::size_t> count{0};
  std::atomic<bool> ended{false};
};

// The bytes of an input, followed by a NUL that is not one of them. Its room is never zeroed
// first: a system file is read straight into it, which would otherwise take twice as long.
class input_text {
 public:
  std::string_view view() const { return {bytes_.get(), size_}; }
  const char* c_str() const { return bytes_ != nullptr ? bytes_.get() : ""; }
  // Room for a regular file of `size` bytes, made ahead of its read by the thread that holds the
  // text: a read on another thread then fills memory the process already has at hand, where the
  // room it made itself would come from its own arena, fresh, and cost a fault every page.
  void make_room(std::size_t size);

 private:
  friend std::string read_to_end(int fd, const char* path, input_text& text,
                                 input_progress* progress);
  // Room for `capacity` bytes and the NUL, keeping the first size_.
  void reserve(std::size_t capacity);

  std::unique_ptr<char[]> bytes_;
  std::unique_ptr<char[]>
      outgrown_;  // the first room, kept once it is outgrown: progress points there
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads all of `path` ("-": standard input) into `text`, up to MAX_INPUT_BYTES. Returns an empty
// string or why the input cannot be had, naming it; errno then holds the error of the system call
// that failed, or 0 where none did (an input too large).
// With `progress`, the bytes are read in blocks and counted there as each comes.
std::string read_input(const char* path, input_text& text, input_progress* progress = nullptr);

// The same for an open descriptor, which is left open.
std::string read_to_end(int fd, const char* path, input_text& text,
                        input_progress* progress = nullptr);

}  // namespace gen_test_system::detail
