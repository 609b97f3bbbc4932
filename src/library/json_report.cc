// The report's keys are listed in check_test_system(1); a figure that is not finite has no JSON
// number, so it is null, and "why_null" beside it says why.
#include "json_report.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "library_support.h"
#include "system_option_names.h"
#include "verdict_words.h"

namespace gen_test_system {

namespace {

using json = nlohmann::ordered_json;

constexpr int INDENT = 2;

// The numbers come from the constants the tests use, so the words follow them. `CONDITION_MARGIN`
// is passed twice, once for the bound and once for the margin: were it 10, the note would say
// "1/10 (a margin of 10".
std::string not_judged_note() {
  char text[256];
  std::snprintf(text, sizeof text,
                "the forward error test cannot judge at this kappa_1: %g kappa_1 eps is not below "
                "1/%g (a margin of %g for kappa_1, estimated from below), so even an answer of "
                "all zeros would pass it",
                FORWARD_ERROR_THRESHOLD, CONDITION_MARGIN, CONDITION_MARGIN);
  return text;
}

constexpr const char* WHOLE_NUMBERS_NOTE =
    "the known x and the answer are whole numbers: rounding to whole numbers can hide an error "
    "there; --solution random draws an x with full digits";

// Only for a `v` that is not finite: anything but a NaN is called infinite here. A component of
// the answer that is not finite is named as the cause before an overflow is blamed.
std::string why_not_finite(double v, const score& s) {
  const std::string what = std::isnan(v) ? "not a number" : "infinite";
  if (s.first_non_finite >= 0)
    return what + ": x^[" + std::to_string(s.first_non_finite) + "] is not a finite number";
  return what + ": the sums overflow";
}

// The numbers that are 0 where they were not found: null then.
json found(double v) {
  // A NaN fails this comparison as well, so it too becomes null.
  return v > 0.0 ? json(v) : json(nullptr);
}

json file_json(const check_findings& f, const system_view* system) {
  const file_report& r = f.file;
  const bool valid = !f.fault;
  // The JSON type keeps its keys in the order of insertion. All of these are therefore placed now,
  // some as null, and filled in later without moving; a report has the same keys in the same
  // places whether or not the file is valid.
  json out = {{"system_file", f.system_name},
              {"version", version()},
              {"order", r.order_read ? json(r.order) : json(nullptr)},
              {"norm_m", found(r.m_norm)},
              {"norm_b", found(r.b_norm)},
              {"condition_number", found(system != nullptr ? system->condition : 0.0)},
              {"valid", valid},
              {"fault", nullptr},
              {"same_as_this_build", nullptr},
              {"first_difference_line", nullptr},
              {"difference", nullptr}};
  // A check told what the file was made of names every parameter; one told nothing keeps the
  // keys it always had.
  if (f.options != nullptr) {
    // New keys go to the end, so these two follow "difference".
    out["system"] = detail::system_json(*f.options);
    out["not_positive_definite_as_asked"] = r.not_positive_definite_as_asked;
  }
  // A faulty file was not compared to the end, so the three keys on sameness stay null rather than
  // false.
  if (!valid) {
    out["fault"] = {{"line", f.fault.line}, {"message", f.fault.message}};
    return out;
  }
  out["same_as_this_build"] = r.same_as_this_build;
  // With no difference to tell of, the last two keys stay null.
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
    // At the end of the text the search finds nothing and returns `npos`, which the `min` below
    // cuts to the text's size.
    const std::size_t end = text.find_first_not_of("0123456789+-.eE", k);
    const std::string_view token(text.data() + k, std::min(end, text.size()) - k);
    double value = 0.0;
    const auto [stop, failed] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Whatever is not a fraction is copied one character at a time. A whole number has no point or
    // exponent and passes digit by digit; the "e" of "true" looks like a token but does not parse,
    // so it is copied too.
    if (token.empty() || failed != std::errc() || token.find_first_of(".eE") == token.npos) {
      out += text[k++];
      continue;
    }
    char shortest[32];
    // Without a format or precision, `to_chars` writes the shortest text that reads back to the
    // same double: 0.10000000000000001 becomes 0.1, and 1.0 becomes 1. Such a text is at most 24
    // characters long, so 32 are enough.
    out.append(shortest, std::to_chars(shortest, shortest + sizeof shortest, value).ptr);
    k += token.size();
  }
  return out;
}

// JSON may hold DEL and the C1 controls (U+0080 to U+009F) raw, but a terminal that shows the
// report acts on them: they are escaped as \u007f and \u0080 .. \u009f, as the text report
// escapes them. The text is valid UTF-8 here, where a byte 0xc2 only leads a character.
std::string controls_escaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto byte = static_cast<unsigned char>(text[k]);
    // At the last byte there is no follower; 0 lies outside the range tested below, so nothing is
    // read past the end.
    const auto next = k + 1 < text.size() ? static_cast<unsigned char>(text[k + 1]) : 0U;
    unsigned code = 0;
    if (byte == 0x7f)
      code = byte;
    else if (byte == 0xc2 && next >= 0x80 && next <= 0x9f)
      code = next, ++k;
    else {
      out += text[k];
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
  }
  return out;
}

}  // namespace

std::string verdict_text(const score& s) {
  // The order of the cases matters. An answer with a component that is not finite is explained by
  // that component, not by the ratios it spoils, and a pass on the residual alone must be caught
  // before the plain pass.
  if (s.first_non_finite >= 0)
    return detail::failed_because("x^[" + std::to_string(s.first_non_finite) +
                                  "] is not a finite number");
  if (s.passed() && !s.forward_error_judged)
    return std::string(detail::PASSED_WORD) +
           " on the residual alone: the forward error test cannot judge at this kappa_1";
  if (s.passed()) return detail::PASSED_WORD;
  char why[128];
  // Only failed answers get here, so the test that passed tells which one to blame; the last
  // branch is for both failing.
  if (s.residual_passed)
    std::snprintf(why, sizeof why, "the forward error ratio is not below %g",
                  FORWARD_ERROR_THRESHOLD);
  else if (s.forward_error_passed)
    std::snprintf(why, sizeof why, "the scaled residual is not below %g", RESIDUAL_THRESHOLD);
  else
    std::snprintf(why, sizeof why,
                  "the scaled residual is not below %g, the forward error ratio not below %g",
                  RESIDUAL_THRESHOLD, FORWARD_ERROR_THRESHOLD);
  return detail::failed_because(why);
}

const char* forward_error_mark(const score& s) {
  // `forward_error_passed` is consulted only where the test could judge; otherwise its value must
  // not show as a verdict.
  return s.forward_error_judged ? detail::verdict_word(s.forward_error_passed)
                                : detail::NOT_JUDGED_WORD;
}

std::vector<std::string> score_notes(const score& s) {
  std::vector<std::string> notes;
  if (!s.forward_error_judged) notes.push_back(not_judged_note());
  if (s.whole_numbers) notes.emplace_back(WHOLE_NUMBERS_NOTE);
  return notes;
}

namespace detail {

json figures_json(const score& s) {
  // `why_null` starts as an explicit object so that it prints as `{}` when every figure is finite;
  // left to its default it would print as null.
  json out, why_null = json::object();
  // Each figure goes through here so that a null in the report always has its reason under the
  // same key in `why_null`.
  const auto figure = [&](const char* key, double v) {
    out[key] = std::isfinite(v) ? json(v) : json(nullptr);
    if (!std::isfinite(v)) why_null[key] = why_not_finite(v, s);
  };
  figure("largest_error", s.largest_error);
  figure("relative_error", s.relative_error);
  figure("scaled_residual", s.scaled_residual);
  out["residual_threshold"] = RESIDUAL_THRESHOLD;
  out["residual_test"] = detail::verdict_word(s.residual_passed);
  figure("forward_error_ratio", s.forward_error_ratio);
  out["forward_error_threshold"] = FORWARD_ERROR_THRESHOLD;
  out["forward_error_test"] = forward_error_mark(s);
  out["forward_error_judged"] = s.forward_error_judged;
  // Index 0 is a real component, so absence is a negative number, shown as null.
  out["first_non_finite"] = s.first_non_finite >= 0 ? json(s.first_non_finite) : json(nullptr);
  // This stores a copy, so it must come after the last call of `figure`: a reason added later
  // would not reach the report.
  out["why_null"] = why_null;
  out["whole_numbers"] = s.whole_numbers;
  out["notes"] = score_notes(s);
  out["passed"] = s.passed();
  out["verdict"] = verdict_text(s);
  return out;
}

json system_json(const system_options& o) {
  // Without a condition number asked for, the spectrum has no say, so both keys are null instead
  // of showing an unused default.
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
  // Invalid UTF-8, as a file name may hold, would make `dump` throw by default; `replace` puts
  // U+FFFD there instead. That also gives `controls_escaped` the valid UTF-8 it counts on, so the
  // dump has to come first.
  return controls_escaped(
             shortest_numbers(report.dump(INDENT, ' ', false, json::error_handler_t::replace))) +
         "\n";
}

}  // namespace detail

error detail::json_report_of(const check_findings& f, const system_view* system,
                             const double* solution, std::size_t length, std::string& text) try {
  json report = file_json(f, system);
  // Set to null before anything is scored, so that these keys are present and in this order
  // whichever of the steps below are skipped.
  report["reference"] = nullptr;
  report["solution"] = nullptr;
  report["solution_fault"] = nullptr;
  report["verdict"] = nullptr;
  const bool scored = !f.fault && system != nullptr && system->order > 0;
  const auto n = scored ? static_cast<std::size_t>(system->order) : 0;
  // The reference is solved afresh and scored by the same call as the answer, so the two sets of
  // figures can be compared directly.
  if (scored && f.reference) {
    std::vector<double> x(n);
    score s;
    if (error e = reference_solution(*system, x.data(), n)) return e;
    if (error e = score_solution(*system, x.data(), n, s)) return e;
    report["reference"] = detail::figures_json(s);
  }
  if (f.solution_fault) report["solution_fault"] = f.solution_fault.message;
  if (scored && solution != nullptr && !f.solution_fault) {
    score s;
    if (error e = score_solution(*system, solution, length, s)) return e;
    report["solution"] = detail::figures_json(s);
    // Only the caller's answer sets the overall verdict; a report with the reference alone keeps
    // it null.
    report["verdict"] = verdict_text(s);
  }
  // `text` is assigned last, so an error return above leaves the caller's string unchanged.
  text = detail::json_text(report);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("form the report");
}

error detail::text_of_findings(findings_text form, const check_findings& f, std::string& text) {
  system_view view;
  if (f.view == nullptr && f.system != nullptr)
    if (error e = viewed(*f.system, view)) return e;
  // A view given directly outranks a `system`. `view` is a local that this pointer may refer to,
  // so `form` must use it during the call and not keep it.
  const system_view* system = f.view != nullptr ? f.view : f.system != nullptr ? &view : nullptr;
  // An answer given by pointer and length outranks the vector in `solution`. With neither, `form`
  // gets a null pointer and length 0, its sign that there is no answer.
  if (f.answer != nullptr) return form(f, system, f.answer, f.answer_length, text);
  const std::vector<double>* x_hat = f.solution;
  return form(f, system, x_hat != nullptr ? x_hat->data() : nullptr,
              x_hat != nullptr ? x_hat->size() : 0, text);
}

error json_report(const check_findings& f, std::string& json) {
  return detail::text_of_findings(detail::json_report_of, f, json);
}

}  // namespace gen_test_system
