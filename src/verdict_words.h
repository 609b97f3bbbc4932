// The words of a verdict, as the report, the JSON, the picture and the sweep's table print them.
#pragma once

#include <string>

namespace gen_test_system::detail {

inline constexpr const char* PASSED_WORD = "PASSED";
inline constexpr const char* FAILED_WORD = "FAILED";

inline const char* verdict_word(bool passed) {
  return passed ? PASSED_WORD : FAILED_WORD;
}

// A FAILED verdict and why: "FAILED: " and the reason.
inline std::string failed_because(const std::string& why) {
  return std::string(FAILED_WORD) + ": " + why;
}

}  // namespace gen_test_system::detail
