/*
 * Turns the text of one command-line value into a field of a system_options. The dispatcher picks
 * a reader by option code, and that reader stores its result only after accepting the whole value,
 * so a refusal leaves the options as they were. Refusals come back as text for the caller to show;
 * nothing here prints or exits.
 */
#include "system_option_args.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace gen_test_system::detail {

namespace {

// A value as a message shows it, made safe for a terminal.
std::string shown(const char* value) {
  return "\"" + escaped(value) + "\"";
}

// The array is taken by reference so that its size is deduced and the table needs no end marker.
// Matching is exact: case counts and abbreviations are refused.
template <typename kind, std::size_t count>
std::string read_name(const char* option, const char* value, const named<kind> (&names)[count],
                      kind& out) {
  // Collects the names passed over, so it lists the whole table by the time the loop ends without
  // a match.
  std::string known;
  for (const named<kind>& n : names) {
    if (std::strcmp(n.name, value) == 0) {
      out = n.value;
      return {};
    }
    known += std::string(known.empty() ? "" : ", ") + n.name;
  }
  return "--" + std::string(option) + " " + shown(value) + " is refused: it takes " + known;
}

std::string read_condition(const char* value, double& condition) {
  char* stop = nullptr;
  const double k = std::strtod(value, &stop);
  // An empty value stops at its start, "1e8x" stops at the x, and "inf", "nan" or an overflowing
  // "1e999" is not finite.
  if (stop == value || *stop != '\0' || !std::isfinite(k))
    return "--condition " + shown(value) + " is refused: it takes a number such as 1e8";
  condition = k;
  return {};
}

std::string read_seed(const char* value, unsigned& seed) {
  const char* end = value + std::strlen(value);
  unsigned read = 0;
  const auto [stop, error] = std::from_chars(value, end, read);
  // from_chars skips no spaces and takes no sign for an unsigned, so " 5", "+5" and "-1" fail;
  // "12x" stops early, and too large a number sets the error.
  if (error != std::errc() || stop != end)
    return "--seed " + shown(value) + " is refused: it takes a whole number from 1 to " +
           std::to_string(static_cast<unsigned>(-1));
  seed = read;
  return {};
}

}  // namespace

std::string read_system_option(int code, const char* value, system_options& options) {
  switch (code) {
    case CONDITION_OPTION:
      return read_condition(value, options.condition);
    case SPECTRUM_OPTION:
      return read_name("spectrum", value, SPECTRUM_NAMES, options.spectrum);
    case SOLUTION_OPTION:
      return read_name("solution", value, SOLUTION_NAMES, options.solution);
    case SEED_OPTION:
      return read_seed(value, options.seed);
    case PRECISION_OPTION:
      return read_name("precision", value, PRECISION_NAMES, options.precision);
    default:
      // Takes FAILURE_OPTION and every code without a case, so callers should test
      // is_system_option first.
      return read_name("failure", value, FAILURE_NAMES, options.failure);
  }
}

// The names, defaults and seed limit are typed by hand here, so a change to the tables or defaults
// must be repeated in this text.
const char* const SYSTEM_OPTIONS_HELP =
    "  --condition K      M = Q diag(lambda) Q^T with kappa_2(M) = K (K >= 1)\n"
    "  --spectrum MODE    how lambda spreads from 1 to 1/K: one-large,\n"
    "                     one-small, geometric (the default), arithmetic, random\n"
    "  --solution KIND    x: rule (the default), ones, random (every digit drawn)\n"
    "  --seed S           the generator's seed, 1 to 4294967295 (853 by default)\n"
    "  --precision P      double (the default) or single: M and b float32 values\n"
    "  --failure KIND     none (the default), singular or indefinite: the\n"
    "                     smallest eigenvalue 1/K made 0 or -1/K, on purpose\n";

}  // namespace gen_test_system::detail
