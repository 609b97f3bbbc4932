// The two answers, the order and the system file's name, as the dialogue reads them from standard
// input or the command line gives them.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>

namespace gen_test_system::detail {

// A name may be as long as the platform's path limit allows (the terminating zero included).
inline constexpr int NAME_CAPACITY = PATH_MAX;

// Reads the order as scanf's "%d" would (white space, an optional sign, decimal digits), but
// refuses what "%d" would take in part or leave undefined: the digits must be followed by white
// space or the end of input (so "300.5", "0x12C", "1e3" are refused), and the value must fit and
// be served (MIN_ORDER to MAX_ORDER, or zero or less). Returns an empty string and sets `order`,
// or says why the answer is refused, quoting what was typed.
std::string read_order_answer(std::FILE* in, int& order);

// Reads one word of non-white-space characters as "%s" would, into `name` of `capacity` bytes,
// and refuses a longer word rather than cutting it, since a shortened name would write another
// file. The name must be the last word on its line; what follows the line stays unread.
std::string read_name_answer(std::FILE* in, char* name, std::size_t capacity);

// The order given as a whole command-line argument: the same form and range as the answer, with
// nothing before or after it.
std::string parse_order_operand(const char* text, int& order);

}  // namespace gen_test_system::detail
