// The options that say what a system is made of, as the three programs take them: the rows of
// their option tables, and the reading of each value into a system_options.
#pragma once

#include <getopt.h>

#include <string>

#include "gen_test_system/gen_test_system.h"
#include "system_option_names.h"

namespace gen_test_system::detail {

// getopt_long's codes for the options, past every character.
enum system_option_code {
  CONDITION_OPTION = 0x200,
  SPECTRUM_OPTION,
  SOLUTION_OPTION,
  SEED_OPTION,
  PRECISION_OPTION,
  FAILURE_OPTION,
};

// Each program's option table holds these rows, in this order.
// clang-format off
#define GEN_TEST_SYSTEM_SYSTEM_OPTION_ROWS                                                 \
  {"condition", required_argument, nullptr, gen_test_system::detail::CONDITION_OPTION},    \
  {"spectrum", required_argument, nullptr, gen_test_system::detail::SPECTRUM_OPTION},      \
  {"solution", required_argument, nullptr, gen_test_system::detail::SOLUTION_OPTION},      \
  {"seed", required_argument, nullptr, gen_test_system::detail::SEED_OPTION},              \
  {"precision", required_argument, nullptr, gen_test_system::detail::PRECISION_OPTION},    \
  {"failure", required_argument, nullptr, gen_test_system::detail::FAILURE_OPTION}
// clang-format on

inline bool is_system_option(int code) {
  return code >= CONDITION_OPTION && code <= FAILURE_OPTION;
}

// Reads the value of the option `code` into `options`; "" or why the value is refused.
std::string read_system_option(int code, const char* value, system_options& options);

// The lines of a program's help that name these options.
extern const char* const SYSTEM_OPTIONS_HELP;

}  // namespace gen_test_system::detail
