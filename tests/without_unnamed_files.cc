// For the tests, loaded with LD_PRELOAD: a filesystem without unnamed files. Opening with
// O_TMPFILE fails with EOPNOTSUPP, as it does there; every other open goes to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>

namespace {

using open_at = int (*)(int, const char*, int, ...);
using open_path = int (*)(const char*, int, ...);

bool asks_for_unnamed_file(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE;
}

bool takes_mode(int flags) {
  return (flags & O_CREAT) != 0 || asks_for_unnamed_file(flags);
}

template <typename Open>
Open next(const char* name) {
  return reinterpret_cast<Open>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The mode is read only where the flags say that one was passed, as the C library does.
#define REFUSE_UNNAMED_OR_PASS(call)                    \
  if (asks_for_unnamed_file(flags)) {                   \
    errno = EOPNOTSUPP;                                 \
    return -1;                                          \
  }                                                     \
  mode_t mode = 0;                                      \
  if (takes_mode(flags)) {                              \
    va_list arguments;                                  \
    va_start(arguments, flags);                         \
    mode = static_cast<mode_t>(va_arg(arguments, int)); \
    va_end(arguments);                                  \
  }                                                     \
  return call

extern "C" {

int openat(int folder, const char* path, int flags, ...) {
  static const auto real = next<open_at>("openat");
  REFUSE_UNNAMED_OR_PASS(real(folder, path, flags, mode));
}

int openat64(int folder, const char* path, int flags, ...) {
  static const auto real = next<open_at>("openat64");
  REFUSE_UNNAMED_OR_PASS(real(folder, path, flags, mode));
}

int open(const char* path, int flags, ...) {
  static const auto real = next<open_path>("open");
  REFUSE_UNNAMED_OR_PASS(real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  static const auto real = next<open_path>("open64");
  REFUSE_UNNAMED_OR_PASS(real(path, flags, mode));
}

}  // extern "C"
