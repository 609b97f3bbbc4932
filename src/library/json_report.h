// The checker's report as JSON. The keys of one answer's figures have their home here, for every
// report that shows them.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "gen_test_system/gen_test_system.h"

namespace gen_test_system::detail {

// One answer's figures, each test's threshold and verdict, and the overall verdict.
nlohmann::ordered_json figures_json(const score& s);

// Every parameter of what a system is made of.
nlohmann::ordered_json system_json(const system_options& options);

// The report as text: two blanks an indent, ending in a line feed; bytes of the names that are not
// UTF-8 become U+FFFD.
std::string json_text(const nlohmann::ordered_json& report);

// The report and the picture of findings whose system and answer are read where they lie (the C
// interface's callers' buffers): `system` null where there is no valid system, `solution` null
// where there is no answer. The public calls pass the findings' own.
error json_report_of(const check_findings& f, const system_view* system, const double* solution,
                     std::size_t length, std::string& text);
error svg_picture_of(const check_findings& f, const system_view* system, const double* solution,
                     std::size_t length, std::string& svg);

// One of the two above given the findings' own system and answer; an error for vectors that do not
// have the order's size.
using findings_text = error (*)(const check_findings&, const system_view*, const double*,
                                std::size_t, std::string&);
error text_of_findings(findings_text form, const check_findings& f, std::string& text);

}  // namespace gen_test_system::detail
