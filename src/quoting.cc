#include "quoting.h"

#include <cstdio>

namespace gen_test_system::detail {

std::string escaped(std::string_view text, char mark) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == mark || c == '\\') {
      shown += '\\';
      shown += c;
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      shown += escape;
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string in_quotes(std::string_view text, char mark) {
  return mark + escaped(text, mark) + mark;
}

std::string quoted_excerpt(std::string_view text) {
  if (text.size() <= EXCERPT_LENGTH) return in_quotes(text, '"');
  return in_quotes(text.substr(0, EXCERPT_LENGTH), '"') + "...";
}

}  // namespace gen_test_system::detail
