// Exact decimal formatting of doubles, as printf's "% .20e" forms them.
#pragma once

#include <cstddef>

namespace gen_test_system::detail {

// The longest text: sign, digit, point, 20 digits, 'e', exponent sign and three digits.
inline constexpr int E20_MAX_LENGTH = 28;
// The length of a text whose exponent has two digits, as every value of a generated system has.
inline constexpr int E20_USUAL_LENGTH = E20_MAX_LENGTH - 1;

// The decimal exponents, estimated from the binary one, of the values formatted without the
// library: normal doubles from about 1e-12 to about 1e20.
inline constexpr int E20_BY_HAND_MIN_EXPONENT = -12;
inline constexpr int E20_BY_HAND_MAX_EXPONENT = 19;
// The binary exponents of the values formatted from a table, the quickest way: from 2^-20 to just
// below 2^67, about 1e-6 to 1.5e20.
inline constexpr int E20_TABLE_MIN_BINARY_EXPONENT = -20;
inline constexpr int E20_TABLE_MAX_BINARY_EXPONENT = 66;

// Writes v at `out` exactly as snprintf with "% .20e" does (21 significant digits, correctly
// rounded with ties to even) and returns the end. Writes no terminating zero.
char* format_e20(char* out, double v);

// Writes the texts of values[0] .. values[count - 1] at out, out + stride, and so on, as
// format_e20 does, while they are of E20_USUAL_LENGTH; returns how many it wrote before the first
// that is not, whose text is then written but may run a byte longer.
int format_e20_usual(char* out, std::size_t stride, const double* values, int count);

}  // namespace gen_test_system::detail
