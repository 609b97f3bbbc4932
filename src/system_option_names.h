// The names of the spectra, solutions and precisions, as the command line spells them and the
// reports show them. Header-only, so that a program beside a shared library names them the same.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "gen_test_system/gen_test_system.h"

namespace gen_test_system::detail {

template <typename kind>
struct named {
  const char* name;
  kind value;
};

inline constexpr named<spectrum_mode> SPECTRUM_NAMES[] = {{"one-large", spectrum_mode::one_large},
                                                          {"one-small", spectrum_mode::one_small},
                                                          {"geometric", spectrum_mode::geometric},
                                                          {"arithmetic", spectrum_mode::arithmetic},
                                                          {"random", spectrum_mode::random}};
inline constexpr named<solution_kind> SOLUTION_NAMES[] = {{"rule", solution_kind::rule},
                                                          {"ones", solution_kind::ones},
                                                          {"random", solution_kind::random}};
inline constexpr named<precision_kind> PRECISION_NAMES[] = {
    {"double", precision_kind::double_precision}, {"single", precision_kind::single_precision}};

inline constexpr named<failure_kind> FAILURE_NAMES[] = {{"none", failure_kind::none},
                                                        {"singular", failure_kind::singular},
                                                        {"indefinite", failure_kind::indefinite}};

template <typename kind, std::size_t count>
const char* name_of(kind value, const named<kind> (&names)[count]) {
  for (const named<kind>& n : names)
    if (n.value == value) return n.name;
  return "unknown";
}

inline const char* spectrum_name(spectrum_mode mode) {
  return name_of(mode, SPECTRUM_NAMES);
}
inline const char* solution_name(solution_kind kind) {
  return name_of(kind, SOLUTION_NAMES);
}
inline const char* precision_name(precision_kind precision) {
  return name_of(precision, PRECISION_NAMES);
}
inline const char* failure_name(failure_kind failure) {
  return name_of(failure, FAILURE_NAMES);
}

// What a system is made of, as the checker's report and picture say it: "seed 853, condition
// 1e+08, spectrum geometric, solution random, precision double", and the failure asked for.
inline std::string made_of_text(const system_options& o) {
  char text[160];
  char matrix[64] = "M = A A^T of a drawn A";
  if (o.condition > 0.0)
    std::snprintf(matrix, sizeof matrix, "condition %g, spectrum %s", o.condition,
                  spectrum_name(o.spectrum));
  std::snprintf(text, sizeof text, "seed %u, %s, solution %s, precision %s", o.seed, matrix,
                solution_name(o.solution), precision_name(o.precision));
  std::string made = text;
  if (o.failure != failure_kind::none) made += std::string(", failure ") + failure_name(o.failure);
  return made;
}

}  // namespace gen_test_system::detail
