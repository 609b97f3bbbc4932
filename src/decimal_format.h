// Exact decimal formatting of doubles, as printf's "% .20e" forms them.
#pragma once

// The longest text: sign, digit, point, 20 digits, 'e', exponent sign and three digits.
inline constexpr int E20_MAX_LENGTH = 28;

// Writes v at `out` exactly as snprintf with "% .20e" does (21 significant digits, correctly
// rounded with ties to even) and returns the end. Writes no terminating zero.
char* format_e20(char* out, double v);
