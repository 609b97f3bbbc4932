// The report's keys are listed in check_test_system(1); a figure that is not finite has no JSON
// number, so it is null, and "why_null" beside it says why.
#include "json_report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>

#include "library_support.h"
#include "system_option_names.h"

namespace gen_test_system {

namespace {

using json = nlohmann::ordered_json;

constexpr int INDENT = 2;

const char* mark(bool passed) {
  return passed ? "PASSED" : "FAILED";
}

std::string why_not_finite(double v, const score& s) {
  const std::string what = std::isnan(v) ? "not a number" : "infinite";
  if (s.first_non_finite >= 0)
    return what + ": x^[" + std::to_string(s.first_non_finite) + "] is not a finite number";
  return what + ": the sums overflow";
}

// The numbers that are 0 where they were not found: null then.
json found(double v) {
  return v > 0.0 ? json(v) : json(nullptr);
}

json file_json(const check_findings& f) {
  const file_report& r = f.file;
  const bool valid = !f.fault;
  json out = {{"system_file", f.system_name},
              {"version", version()},
              {"order", r.order_read ? json(r.order) : json(nullptr)},
              {"norm_m", found(r.m_norm)},
              {"norm_b", found(r.b_norm)},
              {"condition_number", found(f.system != nullptr ? f.system->condition : 0.0)},
              {"valid", valid},
              {"fault", nullptr},
              {"same_as_this_build", nullptr},
              {"first_difference_line", nullptr},
              {"difference", nullptr}};
  // A check told what the file was made of names every parameter; one told nothing keeps the
  // keys it always had.
  if (f.options != nullptr) {
    out["system"] = detail::system_json(*f.options);
    out["not_positive_definite_as_asked"] = r.not_positive_definite_as_asked;
  }
  if (!valid) {
    out["fault"] = {{"line", f.fault.line}, {"message", f.fault.message}};
    return out;
  }
  out["same_as_this_build"] = r.same_as_this_build;
  if (r.same_as_this_build) return out;
  out["first_difference_line"] = r.first_difference_line;
  out["difference"] =
      r.final_line_feed
          ? "a line feed after the last record"
          : "other digits (drawn with another seed, or from another C library's rand?)";
  return out;
}

// The library's numbers read back to the same double, but a few in a thousand have a digit more
// than needed: each fraction outside the strings is written again in the shortest such form.
std::string shortest_numbers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t k = 0; k < text.size();) {
    const char c = text[k];
    if (in_string) {
      const std::size_t length = c == '\\' ? 2 : 1;  // an escaped character stays inside
      out.append(text, k, length);
      in_string = c != '"';
      k += length;
      continue;
    }
    if (c == '"') {
      in_string = true;
      out += text[k++];
      continue;
    }
    const std::size_t end = text.find_first_not_of("0123456789+-.eE", k);
    const std::string_view token(text.data() + k, std::min(end, text.size()) - k);
    double value = 0.0;
    const auto [stop, failed] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (token.empty() || failed != std::errc() || token.find_first_of(".eE") == token.npos) {
      out += text[k++];
      continue;
    }
    char shortest[32];
    out.append(shortest, std::to_chars(shortest, shortest + sizeof shortest, value).ptr);
    k += token.size();
  }
  return out;
}

}  // namespace

std::string verdict_text(const score& s) {
  if (s.first_non_finite >= 0)
    return "FAILED: x^[" + std::to_string(s.first_non_finite) + "] is not a finite number";
  if (s.passed()) return "PASSED";
  char why[128];
  if (s.residual_passed)
    std::snprintf(why, sizeof why, "the forward error ratio is not below %g",
                  FORWARD_ERROR_THRESHOLD);
  else if (s.forward_error_passed)
    std::snprintf(why, sizeof why, "the scaled residual is not below %g", RESIDUAL_THRESHOLD);
  else
    std::snprintf(why, sizeof why,
                  "the scaled residual is not below %g, the forward error ratio not below %g",
                  RESIDUAL_THRESHOLD, FORWARD_ERROR_THRESHOLD);
  return std::string("FAILED: ") + why;
}

namespace detail {

json figures_json(const score& s) {
  json out, why_null = json::object();
  const auto figure = [&](const char* key, double v) {
    out[key] = std::isfinite(v) ? json(v) : json(nullptr);
    if (!std::isfinite(v)) why_null[key] = why_not_finite(v, s);
  };
  figure("largest_error", s.largest_error);
  figure("relative_error", s.relative_error);
  figure("scaled_residual", s.scaled_residual);
  out["residual_threshold"] = RESIDUAL_THRESHOLD;
  out["residual_test"] = mark(s.residual_passed);
  figure("forward_error_ratio", s.forward_error_ratio);
  out["forward_error_threshold"] = FORWARD_ERROR_THRESHOLD;
  out["forward_error_test"] = mark(s.forward_error_passed);
  out["first_non_finite"] = s.first_non_finite >= 0 ? json(s.first_non_finite) : json(nullptr);
  out["why_null"] = why_null;
  out["passed"] = s.passed();
  out["verdict"] = verdict_text(s);
  return out;
}

json system_json(const system_options& o) {
  const bool chosen = o.condition > 0.0;
  return {{"seed", o.seed},
          {"condition_asked", chosen ? json(o.condition) : json(nullptr)},
          {"spectrum", chosen ? json(spectrum_name(o.spectrum)) : json(nullptr)},
          {"solution", solution_name(o.solution)},
          {"precision", precision_name(o.precision)},
          {"failure", failure_name(o.failure)},
          {"unit_roundoff", unit_roundoff(o)}};
}

std::string json_text(const json& report) {
  return shortest_numbers(report.dump(INDENT, ' ', false, json::error_handler_t::replace)) + "\n";
}

}  // namespace detail

error json_report(const check_findings& f, std::string& text) try {
  json report = file_json(f);
  report["reference"] = nullptr;
  report["solution"] = nullptr;
  report["solution_fault"] = nullptr;
  report["verdict"] = nullptr;
  const bool scored = !f.fault && f.system != nullptr && f.system->order > 0;
  if (scored && f.reference) {
    std::vector<double> x;
    score s;
    if (error e = reference_solution(*f.system, x)) return e;
    if (error e = score_solution(*f.system, x, s)) return e;
    report["reference"] = detail::figures_json(s);
  }
  if (f.solution_fault) report["solution_fault"] = f.solution_fault.message;
  if (scored && f.solution != nullptr && !f.solution_fault) {
    score s;
    if (error e = score_solution(*f.system, *f.solution, s)) return e;
    report["solution"] = detail::figures_json(s);
    report["verdict"] = verdict_text(s);
  }
  text = detail::json_text(report);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("form the report");
}

}  // namespace gen_test_system
