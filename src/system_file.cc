// The system file: the order, then every entry of m row by row, then every entry of b, each
// record after the first starting with its line feed so that the file ends without one.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "test_system.h"

namespace {

constexpr const char* ORDER_RECORD = "%d";
constexpr const char* MATRIX_RECORD = "\n%3d %3d % .20e";
constexpr const char* RHS_RECORD = "\n%3d % .20e";

std::string file_failure(const char* what, const char* name, int error) {
  return std::string(what) + " '" + name + "': " + std::strerror(error);
}

}  // namespace

std::string write_system_file(const char* name, int n, const matrix& m, const vector& b) {
  std::FILE* file = std::fopen(name, "wt");
  if (file == nullptr) return file_failure("cannot open", name, errno);
  // The first failing write keeps its errno; stdio may report it only at a later write.
  int error = 0;
  auto note = [&](int written) {
    if (written < 0 && error == 0) error = errno;
  };
  note(std::fprintf(file, ORDER_RECORD, n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) note(std::fprintf(file, MATRIX_RECORD, i, j, m[i][j]));
  for (int i = 0; i < n; ++i) note(std::fprintf(file, RHS_RECORD, i, b[i]));
  if (std::fclose(file) != 0 && error == 0) error = errno;
  if (error != 0) return file_failure("cannot write", name, error);
  return {};
}
