// The words of a verdict, as the report, the JSON, the picture and the sweep's table print them.
#pragma once

#include <string>

namespace gen_test_system::detail {

inline constexpr const char* PASSED_WORD = "PASSED";
inline constexpr const char* FAILED_WORD = "FAILED";
// The forward-error test's mark where kappa_1 is too large for it to fail any answer.
inline constexpr const char* NOT_JUDGED_WORD = "NOT JUDGED";

inline const char* verdict_word(bool passed) {
  return passed ? PASSED_WORD : FAILED_WORD;
}

// A FAILED verdict and why: "FAILED: " and the reason.
inline std::string failed_because(const std::string& why) {
  return std::string(FAILED_WORD) + ": " + why;
}

}  // namespace gen_test_system::detail
