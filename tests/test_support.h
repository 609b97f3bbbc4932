// Helpers for tests that run the built program as a user would.
#pragma once

#include <filesystem>
#include <string>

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

// Runs the generator in `work_dir` with `input` written to its standard input through a pipe.
run_result run_generator(const std::string& input, const std::filesystem::path& work_dir);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);
std::string sha256_of_file(const std::filesystem::path& path);
// The names of the entries of a folder, sorted.
std::string list_dir(const std::filesystem::path& dir);
