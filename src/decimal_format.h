// Exact decimal formatting of doubles, as printf's "% .20e" forms them.
#pragma once

namespace gen_test_system::detail {

// The longest text: sign, digit, point, 20 digits, 'e', exponent sign and three digits.
inline constexpr int E20_MAX_LENGTH = 28;

// The decimal exponents, estimated from the binary one, of the values formatted without the
// library: normal doubles from about 1e-12 to about 1e20.
inline constexpr int E20_BY_HAND_MIN_EXPONENT = -12;
inline constexpr int E20_BY_HAND_MAX_EXPONENT = 19;

// Writes v at `out` exactly as snprintf with "% .20e" does (21 significant digits, correctly
// rounded with ties to even) and returns the end. Writes no terminating zero.
char* format_e20(char* out, double v);

}  // namespace gen_test_system::detail
