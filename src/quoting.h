// Text from the input or from a file name, shown inside a message.
#pragma once

#include <string>
#include <string_view>

// `text` between two `mark`s, with control bytes, the mark and backslashes escaped (\t, \r, \x1b,
// \', \\), so that nothing from the input reaches a terminal raw and the end of the text is plain.
std::string in_quotes(std::string_view text, char mark = '\'');

// The same in double quotes for what was typed, cut after a few dozen characters with "..."
// after it: enough to recognise an answer, never a megabyte of it.
std::string quoted_excerpt(std::string_view text);
inline constexpr std::size_t EXCERPT_LENGTH = 40;
