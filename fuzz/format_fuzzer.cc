// Any 8 bytes, read as a double, format exactly as snprintf with "% .20e" does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decimal_format.h"

using namespace gen_test_system::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size != sizeof(double)) return 0;
  double v;
  // The input bytes need not be aligned for a double, so they are copied; NaNs, infinities and
  // subnormals arrive this way too.
  std::memcpy(&v, data, sizeof v);
  char expected[64];
  const int length = std::snprintf(expected, sizeof expected, "% .20e", v);
  char text[E20_MAX_LENGTH + 8];
  const char* end = format_e20(text, v);
  // Lengths are compared first, so memcmp reads only characters that both formatters produced.
  if (end - text != length || std::memcmp(text, expected, length) != 0) {
    // %a gives the value exactly, and the explicit precision prints text without needing a
    // terminating NUL.
    std::fprintf(stderr, "%a: \"%.*s\" instead of \"%s\"\n", v, static_cast<int>(end - text), text,
                 expected);
    std::abort();
  }
  return 0;
}
