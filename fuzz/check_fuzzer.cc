// Any bytes as a system file give a report, valid or a fault at a line: never a crash, a read
// past the text, or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "system_check.h"

using namespace gen_test_system::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto system = std::make_unique<linear_system>();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const system_check check = check_system_text(text, *system);
  if (!check.valid && (check.fault_line < 1 || check.fault.empty())) std::abort();
  // A valid system is positive definite, so its condition number is at least 1 (the estimate
  // may fall short of it by rounding).
  if (check.valid && check.order > 0 && (check.m_norm <= 0.0 || !(check.condition >= 0.99)))
    std::abort();
  // Nothing from the input reaches a message raw.
  for (const char c : check.fault)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) std::abort();
  return 0;
}
