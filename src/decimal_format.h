// Exact decimal formatting of doubles, as printf's "% .20e" forms them.
#pragma once

#include <cstddef>

namespace gen_test_system::detail {

// The longest text: sign, digit, point, 20 digits, 'e', exponent sign and three digits.
inline constexpr int E20_MAX_LENGTH = 28;
// The length of a text whose exponent has two digits, as every value of a generated system has.
inline constexpr int E20_USUAL_LENGTH = E20_MAX_LENGTH - 1;

// The binary exponents of the values formatted without the library: normal doubles from 2^-111
// (about 3.9e-34) to just below 2^67 (about 1.5e20); of those, from 2^-20 (about 9.5e-7) up by
// one multiplication of words, the quickest way.
inline constexpr int E20_BY_HAND_MIN_BINARY_EXPONENT = -111;
inline constexpr int E20_WORD_MIN_BINARY_EXPONENT = -20;
inline constexpr int E20_BY_HAND_MAX_BINARY_EXPONENT = 66;

// Writes v at `out` exactly as snprintf with "% .20e" does (21 significant digits, correctly
// rounded with ties to even) and returns the end. Writes no terminating zero.
char* format_e20(char* out, double v);

// Writes the texts of values[0] .. values[count - 1] at out, out + stride, and so on, as
// format_e20 does, while they are of E20_USUAL_LENGTH; returns how many it wrote before the first
// that is not, whose text is then written but may run a byte longer.
int format_e20_usual(char* out, std::size_t stride, const double* values, int count);

}  // namespace gen_test_system::detail
