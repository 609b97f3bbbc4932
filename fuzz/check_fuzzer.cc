// Any bytes as a system file give a report, valid or a fault at a line: never a crash, a read
// past the text, or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "system_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto file = std::make_unique<working_set>();
  static const auto rebuilt = std::make_unique<working_set>();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const system_check check = check_system_text(text, *file, *rebuilt);
  if (!check.valid && (check.fault_line < 1 || check.fault.empty())) std::abort();
  if (check.valid && check.order > 0 && check.m_norm < 0.0) std::abort();
  return 0;
}
