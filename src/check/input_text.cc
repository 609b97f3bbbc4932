#include "input_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "quoting.h"

namespace gen_test_system::detail {

namespace {

constexpr std::size_t FIRST_READ_BYTES = 64 << 10;
// Small enough that the first rows can be compared long before the file is in, large enough that
// the calls cost nothing beside the copy.
constexpr std::size_t PROGRESS_BLOCK_BYTES = 1 << 20;

// The message for a failure with `error` (0: no system call failed), which errno keeps after.
std::string failed(std::string why, int error) {
  errno = error;
  return why;
}

std::string cannot(const char* what, const char* path, int error) {
  return failed(std::string(what) + " " + shown_name(path) + ": " + std::strerror(error), error);
}

std::string too_large(const char* path) {
  return failed(shown_name(path) + " is larger than any system file", 0);
}

// One byte more than the size, so that a file read whole shows its end at once.
std::size_t room_for_file(std::size_t size) {
  return size + 1;
}

}  // namespace

std::string shown_name(const char* path) {
  return std::string_view(path) == STANDARD_INPUT ? "standard input" : in_quotes(path);
}

// Reads all of `fd` into `text`, up to MAX_INPUT_BYTES. Pipes, FIFOs and /proc files do not tell
// their size beforehand, so every input is read to its end; a regular file's size only saves
// the growing. Returns an empty string or why the input cannot be had.
void input_text::reserve(std::size_t capacity) {
  auto bytes = std::make_unique_for_overwrite<char[]>(capacity + 1);
  std::copy(bytes_.get(), bytes_.get() + size_, bytes.get());
  // Another thread may still read the first room; only a later one is not seen by any.
  if (outgrown_ == nullptr && size_ > 0) outgrown_ = std::move(bytes_);
  bytes_ = std::move(bytes);
  capacity_ = capacity;
}

void input_text::make_room(std::size_t size) {
  size_ = 0;
  outgrown_.reset();
  if (size <= MAX_INPUT_BYTES) reserve(room_for_file(size));
}

std::string read_to_end(int fd, const char* path, input_text& text, input_progress* progress) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return cannot("cannot read", path, errno);
  if (S_ISDIR(info.st_mode)) return cannot("cannot read", path, EISDIR);
  const bool sized = S_ISREG(info.st_mode) && info.st_size > 0;
  if (sized && static_cast<std::size_t>(info.st_size) > MAX_INPUT_BYTES) return too_large(path);
  text.size_ = 0;
  text.outgrown_.reset();
  const std::size_t first = sized ? room_for_file(info.st_size) : FIRST_READ_BYTES;
  if (text.bytes_ == nullptr || text.capacity_ != first) text.reserve(first);
  const char* const room = text.bytes_.get();
  if (progress != nullptr) progress->room.store(room);
  const std::size_t block = progress != nullptr ? PROGRESS_BLOCK_BYTES : MAX_INPUT_BYTES + 1;
  for (;;) {
    if (text.size_ == text.capacity_) {
      if (text.size_ > MAX_INPUT_BYTES) return too_large(path);
      text.reserve(std::min(2 * text.size_, MAX_INPUT_BYTES + 1));
    }
    const ssize_t got =
        read(fd, text.bytes_.get() + text.size_, std::min(block, text.capacity_ - text.size_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return cannot("cannot read", path, errno);
    if (got == 0) break;
    text.size_ += static_cast<std::size_t>(got);
    if (progress != nullptr && text.bytes_.get() == room) progress->count.store(text.size_);
  }
  text.bytes_[text.size_] = '\0';
  return {};
}

std::string read_input(const char* path, input_text& text, input_progress* progress) {
  if (std::string_view(path) == STANDARD_INPUT)
    return read_to_end(STDIN_FILENO, path, text, progress);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return cannot("cannot open", path, errno);
  std::string why = read_to_end(fd, path, text, progress);
  const int error = errno;
  close(fd);
  errno = error;
  return why;
}

}  // namespace gen_test_system::detail
