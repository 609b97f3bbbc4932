#include "input_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "quoting.h"

namespace gen_test_system::detail {

namespace {

constexpr std::size_t FIRST_READ_BYTES = 64 << 10;

}  // namespace

std::string shown_name(const char* path) {
  return std::string_view(path) == STANDARD_INPUT ? "standard input" : in_quotes(path);
}

// Reads all of `fd` into `text`, up to MAX_INPUT_BYTES. Pipes, FIFOs and /proc files do not tell
// their size beforehand, so every input is read to its end; a regular file's size only saves
// the growing. Returns an empty string or why the input cannot be had.
std::string read_to_end(int fd, const char* path, std::string& text) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return "cannot read " + shown_name(path) + ": " + std::strerror(errno);
  if (S_ISDIR(info.st_mode))
    return "cannot read " + shown_name(path) + ": " + std::strerror(EISDIR);
  const bool sized = S_ISREG(info.st_mode) && info.st_size > 0;
  if (sized && static_cast<std::size_t>(info.st_size) > MAX_INPUT_BYTES)
    return shown_name(path) + " is larger than any system file";
  // One byte more than the size, so that a file read whole shows its end at once.
  text.resize(sized ? info.st_size + 1 : FIRST_READ_BYTES);
  std::size_t have = 0;
  for (;;) {
    if (have == text.size()) {
      if (have > MAX_INPUT_BYTES) return shown_name(path) + " is larger than any system file";
      text.resize(std::min(2 * have, MAX_INPUT_BYTES + 1));
    }
    const ssize_t got = read(fd, text.data() + have, text.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return "cannot read " + shown_name(path) + ": " + std::strerror(errno);
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  text.resize(have);
  return {};
}

std::string read_input(const char* path, std::string& text) {
  if (std::string_view(path) == STANDARD_INPUT) return read_to_end(STDIN_FILENO, path, text);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "cannot open " + shown_name(path) + ": " + std::strerror(errno);
  std::string why = read_to_end(fd, path, text);
  close(fd);
  return why;
}

}  // namespace gen_test_system::detail
