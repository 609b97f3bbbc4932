// Text from the input or from a file name, shown inside a message.
#pragma once

#include <string>
#include <string_view>

namespace gen_test_system::detail {

// `text` with control bytes, `mark` and backslashes escaped as in C (\t, \r, \x1b, \", \\), so
// that nothing from the input or a file reaches a terminal raw. Well-formed UTF-8 passes, so that
// names in any script read as they are, but for the C1 controls U+0080 to U+009F, which are
// escaped byte by byte (\xc2\x9b), as is every byte that is not part of well-formed UTF-8 (\x9b).
std::string c_escaped(std::string_view text, char mark = '"');

// `text` between two `mark`s, escaped as above with the mark (\'), so that the end of the text is
// plain.
std::string in_quotes(std::string_view text, char mark = '\'');

// The same in double quotes for what was typed, cut after a few dozen characters with "..."
// after it (at the start of a character): enough to recognise an answer, never a megabyte of it.
std::string quoted_excerpt(std::string_view text);
inline constexpr std::size_t EXCERPT_LENGTH = 40;

}  // namespace gen_test_system::detail
