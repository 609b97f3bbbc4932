// Helpers for tests that run the built program as a user would.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// A fresh folder under the system's temporary folder, removed with everything in it.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct run_result {
  int status;  // exit status, or 128 + signal number
  std::string out;
  std::string err;
};

// What the generator runs under besides its input: the largest file it may write (0: no limit),
// and whether it drops root's rights first, so that file permissions hold for it.
struct run_limits {
  long file_size_limit = 0;
  bool unprivileged = false;
};
// The user the generator runs as when `unprivileged`; "nobody" on Debian.
inline constexpr unsigned UNPRIVILEGED_ID = 65534;

// Runs `program` with `args` in `work_dir`, `input` written to its standard input through a pipe.
run_result run_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::string& input, const std::filesystem::path& work_dir,
                       const run_limits& limits = {});

// The same for the generator, which takes no arguments.
run_result run_generator(const std::string& input, const std::filesystem::path& work_dir,
                         const run_limits& limits = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
std::string sha256_of_file(const std::filesystem::path& path);
// The names of the entries of a folder, sorted.
std::string list_dir(const std::filesystem::path& dir);
