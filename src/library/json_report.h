// The checker's report as JSON. The keys of one answer's figures have their home here, for every
// report that shows them.
#pragma once

#include <nlohmann/json.hpp>

#include "gen_test_system/gen_test_system.h"

namespace gen_test_system::detail {

// One answer's figures, each test's threshold and verdict, and the overall verdict.
nlohmann::ordered_json figures_json(const score& s);

// Every parameter of what a system is made of.
nlohmann::ordered_json system_json(const system_options& options);

// The report as text: two blanks an indent, ending in a line feed; bytes of the names that are not
// UTF-8 become U+FFFD.
std::string json_text(const nlohmann::ordered_json& report);

}  // namespace gen_test_system::detail
