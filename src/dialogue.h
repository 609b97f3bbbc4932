// Reading the two answers of the dialogue: the order and the system file's name.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// Reads the order as scanf's "%d" would (white space, an optional sign, decimal digits, stopping
// at the first character that cannot belong to the number) but refuses overflow instead of
// leaving it undefined, and refuses orders from 1 to MIN_ORDER - 1 and above MAX_ORDER.
// Returns an empty string and sets `order`, or says why the answer is refused.
std::string read_order(std::FILE* in, int& order);

// Reads one word of non-white-space characters as "%s" would, into `name` of `capacity` bytes.
// A longer word is refused rather than cut, since a shortened name would write another file.
std::string read_name(std::FILE* in, char* name, std::size_t capacity);
