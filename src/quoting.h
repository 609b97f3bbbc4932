// Text from the input or from a file name, shown inside a message.
#pragma once

#include <string>
#include <string_view>

namespace gen_test_system::detail {

// `text` with control bytes, `mark` and backslashes escaped as in C (\t, \r, \x1b, \", \\), so
// that nothing from the input or a file reaches a terminal raw. Bytes from 0x80 up pass, so that
// UTF-8 names read as they are.
std::string escaped(std::string_view text, char mark = '"');

// `text` between two `mark`s, with control bytes, the mark and backslashes escaped (\t, \r, \x1b,
// \', \\), so that nothing from the input reaches a terminal raw and the end of the text is plain.
std::string in_quotes(std::string_view text, char mark = '\'');

// The same in double quotes for what was typed, cut after a few dozen characters with "..."
// after it: enough to recognise an answer, never a megabyte of it.
std::string quoted_excerpt(std::string_view text);
inline constexpr std::size_t EXCERPT_LENGTH = 40;

}  // namespace gen_test_system::detail
