#include "quoting.h"

#include <cstdio>

namespace gen_test_system::detail {

namespace {

// The longest UTF-8 sequence: a lead byte and three continuation bytes.
constexpr std::size_t UTF8_MAX_LENGTH = 4;

bool is_continuation(unsigned char byte) {
  return (byte & 0xc0) == 0x80;
}

// The length of the well-formed UTF-8 character at the start of `text` (RFC 3629: no overlong
// form, no surrogate, nothing above U+10FFFF), or 0 where the bytes there are not one.
std::size_t utf8_length(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = at(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  }
  if (length == 0 || text.size() < length || at(1) < low || at(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (!is_continuation(at(i))) return 0;
  return length;
}

// U+0080 to U+009F: the C1 controls, which a terminal acts on as it does on ESC (U+009B is CSI).
bool is_c1_control(std::string_view character) {
  return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xc2 &&
         static_cast<unsigned char>(character[1]) <= 0x9f;
}

void append_escape(std::string& shown, unsigned char byte) {
  char escape[5];
  std::snprintf(escape, sizeof escape, "\\x%02x", byte);
  shown += escape;
}

}  // namespace

std::string c_escaped(std::string_view text, char mark) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const std::size_t length = utf8_length(text.substr(i));
      const std::string_view character = text.substr(i, length == 0 ? 1 : length);
      if (length == 0 || is_c1_control(character)) {
        for (const char b : character) append_escape(shown, static_cast<unsigned char>(b));
      } else {
        shown += character;
      }
      i += character.size();
      continue;
    }
    ++i;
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
      append_escape(shown, byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string in_quotes(std::string_view text, char mark) {
  return mark + c_escaped(text, mark) + mark;
}

// Cut at the start of a character, so that a UTF-8 letter is not shown as the escapes of its
// first bytes.
std::string quoted_excerpt(std::string_view text) {
  if (text.size() <= EXCERPT_LENGTH) return in_quotes(text, '"');
  std::size_t start = EXCERPT_LENGTH;
  while (start > 0 && EXCERPT_LENGTH - start < UTF8_MAX_LENGTH - 1 &&
         is_continuation(static_cast<unsigned char>(text[start])))
    --start;
  const bool splits = utf8_length(text.substr(start)) > EXCERPT_LENGTH - start;
  const std::size_t cut = splits ? start : EXCERPT_LENGTH;
  return in_quotes(text.substr(0, cut), '"') + "...";
}

}  // namespace gen_test_system::detail
