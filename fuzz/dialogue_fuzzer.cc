// Any bytes on standard input give a served order and a name, or a refusal: never a crash, a hang,
// a read past the name buffer, or memory that grows with the input. An accepted order ends its
// word, and an accepted name is the last word on its line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialogue.h"
#include "test_system.h"

using namespace gen_test_system::detail;

namespace {

// Small, so that inputs reach the bound easily.
constexpr std::size_t NAME_BYTES = 16;

bool is_space(char c) {
  return std::strchr(" \t\n\v\f\r", c) != nullptr && c != '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::FILE* in = fmemopen(text.data(), text.size(), "r");
  if (in == nullptr) return 0;
  int order = 12345;
  if (read_order_answer(in, order).empty()) {
    if (order > MAX_ORDER || (order > 0 && order < MIN_ORDER)) std::abort();
    const int after_order = std::getc(in);
    if (after_order != EOF && !is_space(static_cast<char>(after_order))) std::abort();
    if (after_order != EOF) std::ungetc(after_order, in);
    char name[NAME_BYTES];
    std::memset(name, 'X', sizeof name);
    if (read_name_answer(in, name, sizeof name).empty()) {
      const std::size_t length = strnlen(name, sizeof name);
      if (length == 0 || length == sizeof name) std::abort();
      for (std::size_t i = 0; i < length; ++i)
        if (is_space(name[i])) std::abort();
      const int after_name = std::getc(in);
      if (after_name != EOF && after_name != '\n') std::abort();
    }
  } else if (order != 12345) {
    std::abort();
  }
  std::fclose(in);
  return 0;
}
