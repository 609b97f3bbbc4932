// The program as it runs once its output is opened before the computation: the same dialogue,
// then the file opened at once and written as the system is built. For the comparison only, until
// the program's own opening (through a temporary renamed when complete) calls the same writer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dialogue.h"
#include "system_file.h"
#include "test_system.h"

int main() {
  working_set* const ws = reserve_huge_working_set();
  if (ws == nullptr) return 3;
  std::printf("\nn= ");
  int n = 0;
  if (!read_order(stdin, n).empty()) return 1;
  std::printf("\nOutput file name= ");
  if (!read_name(stdin, ws->name, sizeof ws->name).empty()) return 1;
  const int fd = ::open(ws->name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 2;
  const int error = build_and_write_system(fd, *ws, n);
  if (::close(fd) != 0 || error != 0) {
    std::fprintf(stderr, "gen_test_system_streaming: %s\n", std::strerror(error));
    return 2;
  }
  return 0;
}
