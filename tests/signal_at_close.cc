// For the tests, loaded with LD_PRELOAD: SIGTERM comes to the process as it closes a file whose
// name holds $SIGNAL_AT_CLOSE_OF, as if sent from outside at that very moment: once the file is
// written, before it takes its name. Every close goes on to the C library.
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using close_call = int (*)(int);

bool names_the_marked_file(int fd) {
  static const char* const marker = std::getenv("SIGNAL_AT_CLOSE_OF");
  if (marker == nullptr || *marker == '\0') return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return std::strstr(target, marker) != nullptr;
}

}  // namespace

extern "C" int close(int fd) {
  static const auto real = reinterpret_cast<close_call>(dlsym(RTLD_NEXT, "close"));
  if (names_the_marked_file(fd)) raise(SIGTERM);
  return real(fd);
}
