// The C interface: each call checks its pointers, runs the C++ call and turns its `error` into a
// status and the caller's gts_error. Nothing may escape to a C caller, so every call also catches
// whatever the C++ layer would not have thrown.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "gen_test_system/gen_test_system.h"
#include "gen_test_system/gen_test_system_c.h"
#include "gen_test_system/sweep.h"
#include "input_text.h"
#include "library_support.h"
#include "system_check.h"

namespace gts = gen_test_system;

struct gts_reader {
  std::string text;
};

namespace {

gts_status status_of(gts::error::kind what) {
  switch (what) {
    case gts::error::kind::none:
      return GTS_OK;
    case gts::error::kind::argument:
      return GTS_ARGUMENT;
    case gts::error::kind::file:
      return GTS_FILE;
    case gts::error::kind::memory:
      return GTS_MEMORY;
    case gts::error::kind::invalid_system:
      return GTS_INVALID_SYSTEM;
    case gts::error::kind::solution:
      return GTS_SOLUTION;
  }
  return GTS_ARGUMENT;
}

gts_status reported(const gts::error& e, gts_error* error) {
  const gts_status status = status_of(e.what);
  if (error != nullptr) {
    error->status = status;
    error->line = e.line;
    error->error_number = e.error_number;
    const std::size_t length = std::min(e.message.size(), std::size_t{GTS_MESSAGE_CAPACITY - 1});
    std::memcpy(error->message, e.message.data(), length);
    error->message[length] = '\0';
  }
  return status;
}

// Runs `call`, which returns a gts::error, and reports it; a throw that the C++ layer lets pass
// (none should) is reported as what it is rather than crossing into C.
template <class Call>
gts_status guarded(gts_error* error, Call&& call) noexcept {
  try {
    return reported(call(), error);
  } catch (const std::bad_alloc&) {
    return reported(gts::no_memory("finish the call"), error);
  } catch (...) {
    return reported(gts::failure(gts::error::kind::argument, "the call failed unexpectedly"),
                    error);
  }
}

gts_status missing(const char* what, gts_error* error) {
  return guarded(error, [what] {
    return gts::failure(gts::error::kind::argument, std::string(what) + " is NULL");
  });
}

// What the first line says, for sizing buffers; 0 where it is no number an int holds.
int first_line_order(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const long order = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0 || order < INT_MIN || order > INT_MAX) return 0;
  return static_cast<int>(order);
}

gts::system_view view_of(const gts_system& s) {
  return {s.order, s.m, s.b, s.x, s.condition};
}

gts_score c_score(const gts::score& s) {
  return {s.largest_error,   s.relative_error,       s.scaled_residual, s.forward_error_ratio,
          s.residual_passed, s.forward_error_passed, s.passed()};
}

gts::score cxx_score(const gts_score& s, int first_non_finite) {
  gts::score out;
  out.largest_error = s.largest_error;
  out.relative_error = s.relative_error;
  out.scaled_residual = s.scaled_residual;
  out.forward_error_ratio = s.forward_error_ratio;
  out.residual_passed = s.residual_passed != 0;
  out.forward_error_passed = s.forward_error_passed != 0;
  out.first_non_finite = first_non_finite;
  return out;
}

// The one way every text leaves the library: sized first, or copied whole, or refused whole.
gts::error text_out(const std::string& made, char* text, std::size_t capacity,
                    std::size_t* length) {
  *length = made.size();
  if (text == nullptr && capacity == 0) return {};
  if (text == nullptr) return gts::failure(gts::error::kind::argument, "the buffer is NULL");
  if (capacity <= made.size())
    return gts::failure(gts::error::kind::argument,
                        "the buffer holds " + std::to_string(capacity) + " bytes; the text needs " +
                            std::to_string(made.size() + 1) + " with its NUL");
  std::memcpy(text, made.c_str(), made.size() + 1);
  return {};
}

// A system in the caller's buffers as a check's findings: copied, since the findings hold a
// test_system, and measured for the norms and kappa_1 the report shows (the caller's
// `condition`, where set, is the one shown).
struct answer_findings {
  gts::test_system system;
  std::vector<double> solution;
  gts::check_findings findings;
};

gts::error findings_of(const gts_answer& a, answer_findings& out) {
  const gts::system_view view = view_of(*a.system);
  gts::detail::system_check figures;
  const gts::detail::system_ref ref(view.order, view.m, view.x, view.b);
  if (gts::error e = gts::measured(view, ref, figures)) return e;
  const auto n = static_cast<std::size_t>(view.order);
  out.system.order = view.order;
  out.system.m.assign(view.m, view.m + n * n);
  out.system.b.assign(view.b, view.b + n);
  out.system.x.assign(view.x, view.x + n);
  out.system.condition = figures.condition;
  gts::file_report& file = out.findings.file;
  file.order_read = true;
  file.order = view.order;
  file.m_norm = figures.m_norm;
  file.b_norm = figures.b_norm;
  file.same_as_this_build = a.file == nullptr || a.file->same_as_this_build != 0;
  if (a.file != nullptr) file.first_difference_line = a.file->first_difference_line;
  out.findings.system_name = a.system_name != nullptr ? a.system_name : "";
  out.findings.system = &out.system;
  out.findings.reference = a.reference != 0;
  if (a.x_hat != nullptr) {
    if (a.length != n)
      return gts::failure(gts::error::kind::solution,
                          "the answer holds " + std::to_string(a.length) +
                              " values for a system of order " + std::to_string(n));
    out.solution.assign(a.x_hat, a.x_hat + n);
    out.findings.solution = &out.solution;
  }
  return {};
}

using answer_view = gts::error (*)(const gts::check_findings&, std::string&);

gts_status answer_text(answer_view draw, const gts_answer* answer, char* text, std::size_t capacity,
                       std::size_t* length, gts_error* error) {
  if (answer == nullptr || answer->system == nullptr)
    return missing("the answer or its system", error);
  if (length == nullptr) return missing("the length", error);
  return guarded(error, [&]() -> gts::error {
    const auto found = std::make_unique<answer_findings>();
    if (gts::error e = findings_of(*answer, *found)) return e;
    std::string made;
    if (gts::error e = draw(found->findings, made)) return e;
    return text_out(made, text, capacity, length);
  });
}

gts_sweep_row c_row(const gts::sweep_row& row) {
  gts_sweep_row out{};
  out.order = row.order;
  out.condition = row.condition;
  out.solved = row.solved;
  out.figures = c_score(row.figures);
  out.first_non_finite = row.solved ? row.figures.first_non_finite : -1;
  out.seconds = row.seconds;
  out.passed = row.passed();
  const std::size_t kept = std::min(row.failure.size(), std::size_t{GTS_MESSAGE_CAPACITY - 1});
  std::memcpy(out.failure, row.failure.data(), kept);
  return out;
}

gts::sweep_row cxx_row(const gts_sweep_row& row) {
  gts::sweep_row out;
  out.order = row.order;
  out.condition = row.condition;
  out.solved = row.solved != 0;
  out.figures = cxx_score(row.figures, row.first_non_finite);
  out.seconds = row.seconds;
  out.failure.assign(row.failure, strnlen(row.failure, GTS_MESSAGE_CAPACITY));
  return out;
}

using sweep_view = gts::error (*)(const std::vector<gts::sweep_row>&, std::string&);

gts_status sweep_text(sweep_view draw, const gts_sweep_row* rows, std::size_t count, char* text,
                      std::size_t capacity, std::size_t* length, gts_error* error) {
  if (rows == nullptr && count > 0) return missing("the row buffer", error);
  if (length == nullptr) return missing("the length", error);
  return guarded(error, [&]() -> gts::error {
    std::vector<gts::sweep_row> kept;
    kept.reserve(count);
    for (std::size_t i = 0; i < count; ++i) kept.push_back(cxx_row(rows[i]));
    std::string made;
    if (gts::error e = draw(kept, made)) return e;
    return text_out(made, text, capacity, length);
  });
}

// The caller's solver as the library's: its status back into an error of that kind.
gts::error called_solver(gts_solve_function solve, void* context, const gts::test_system& s,
                         std::vector<double>& x) {
  const gts_system system{s.order, s.m.data(), s.b.data(), s.x.data(), s.condition};
  x.assign(static_cast<std::size_t>(s.order), 0.0);
  gts_error reason{};
  const gts_status status = solve(context, &system, x.data(), &reason);
  if (status == GTS_OK) return {};
  reason.message[GTS_MESSAGE_CAPACITY - 1] = '\0';
  std::string message = reason.message;
  if (message.empty()) message = "the solver gave status " + std::to_string(status);
  switch (status) {
    case GTS_SOLUTION:
      return gts::failure(gts::error::kind::solution, std::move(message));
    case GTS_FILE:
      return gts::file_failure(std::move(message), reason.error_number);
    case GTS_MEMORY:
      return gts::failure(gts::error::kind::memory, std::move(message));
    case GTS_INVALID_SYSTEM:
      return gts::failure(gts::error::kind::invalid_system, std::move(message), reason.line);
    default:
      return gts::failure(gts::error::kind::argument, std::move(message));
  }
}

}  // namespace

extern "C" {

void gts_remove_unfinished_files(void) {
  gts::remove_unfinished_files();
}

const char* gts_version(void) {
  return gts::version();
}

gts_status gts_sizes(int order, size_t* m_length, size_t* vector_length, gts_error* error) {
  if (m_length == nullptr || vector_length == nullptr) return missing("a length", error);
  if (!gts::detail::served(order)) return reported(gts::order_refused(order), error);
  const std::size_t n = order > 0 ? static_cast<std::size_t>(order) : 0;
  *m_length = n * n;
  *vector_length = n;
  return reported({}, error);
}

gts_status gts_make(int order, int threads, double* m, double* b, double* x, gts_error* error) {
  return guarded(error, [&] { return gts::make_test_system(order, m, b, x, threads); });
}

gts_status gts_write_order(int order, int threads, const char* path, gts_error* error) {
  if (path == nullptr) return missing("the path", error);
  return guarded(error, [&] { return gts::write_test_system(order, path, threads); });
}

gts_status gts_write(const gts_system* system, const char* path, gts_error* error) {
  if (system == nullptr) return missing("the system", error);
  if (path == nullptr) return missing("the path", error);
  return guarded(error, [&] { return gts::write_test_system(view_of(*system), path); });
}

gts_status gts_reader_open(const char* path, gts_reader** reader, int* order, gts_error* error) {
  if (path == nullptr) return missing("the path", error);
  if (reader == nullptr || order == nullptr) return missing("the reader or the order", error);
  *reader = nullptr;
  *order = 0;
  return guarded(error, [&]() -> gts::error {
    auto opened = std::make_unique<gts_reader>();
    if (std::string why = gts::detail::read_input(path, opened->text); !why.empty())
      return gts::file_failure(std::move(why));
    // The order is only what the first line says; the check judges it.
    *order = first_line_order(opened->text);
    *reader = opened.release();
    return {};
  });
}

gts_status gts_reader_check(gts_reader* reader, int strict, double* m, double* b, double* x,
                            gts_file_report* report, gts_error* error) {
  if (reader == nullptr) return missing("the reader", error);
  return guarded(error, [&]() -> gts::error {
    const auto system = std::make_unique<gts::detail::linear_system>();
    gts::file_report found;
    double condition = 0.0;
    gts::error e = gts::check_text(reader->text, *system, &found, {strict != 0}, condition);
    if (report != nullptr) {
      *report = {found.order_read,
                 found.order,
                 found.m_norm,
                 found.b_norm,
                 e ? 0.0 : condition,
                 found.same_as_this_build,
                 found.first_difference_line};
    }
    if (e) return e;
    gts::copy_out(*system, m, b, x);
    return {};
  });
}

void gts_reader_close(gts_reader* reader) {
  delete reader;
}

gts_status gts_condition(const gts_system* system, double* condition, gts_error* error) {
  if (system == nullptr || condition == nullptr) return missing("the system or the result", error);
  return guarded(error, [&] { return gts::condition_number(view_of(*system), *condition); });
}

gts_status gts_score_solution(const gts_system* system, const double* x_hat, size_t length,
                              gts_score* score, gts_error* error) {
  if (system == nullptr || score == nullptr) return missing("the system or the score", error);
  return guarded(error, [&]() -> gts::error {
    gts::score s;
    if (gts::error e = gts::score_solution(view_of(*system), x_hat, length, s)) return e;
    *score = c_score(s);
    return {};
  });
}

gts_status gts_read_solution(const char* path, int order, double* x_hat, gts_error* error) {
  if (path == nullptr || x_hat == nullptr) return missing("the path or the buffer", error);
  return guarded(error, [&]() -> gts::error {
    std::vector<double> values;
    if (gts::error e = gts::read_solution(path, order, values)) return e;
    std::copy(values.begin(), values.end(), x_hat);
    return {};
  });
}

gts_status gts_reference_solution(const gts_system* system, double* x, size_t length,
                                  gts_error* error) {
  if (system == nullptr) return missing("the system", error);
  return guarded(error, [&] { return gts::reference_solution(view_of(*system), x, length); });
}

gts_status gts_answer_json(const gts_answer* answer, char* text, size_t capacity, size_t* length,
                           gts_error* error) {
  return answer_text(gts::json_report, answer, text, capacity, length, error);
}

gts_status gts_answer_svg(const gts_answer* answer, char* text, size_t capacity, size_t* length,
                          gts_error* error) {
  return answer_text(gts::svg_picture, answer, text, capacity, length, error);
}

gts_status gts_sweep(const int* orders, size_t count, const gts_sweep_options* options,
                     gts_solve_function solve, void* context, gts_sweep_row* rows, size_t* done,
                     gts_error* error) {
  if (solve == nullptr) return missing("the solver", error);
  if (done == nullptr) return missing("the count of rows done", error);
  *done = 0;
  if (options == nullptr) return missing("the sweep's options", error);
  if (count > 0 && (orders == nullptr || rows == nullptr))
    return missing("the orders or the row buffer", error);
  if (options->size < sizeof(gts_sweep_options))
    return reported(gts::failure(gts::error::kind::argument,
                                 "the sweep's options are of a size older than this library's"),
                    error);
  if (options->system != nullptr || options->condition_count > 0)
    return reported(
        gts::failure(gts::error::kind::argument, "systems made of options are not built yet"),
        error);
  const int jobs = options->jobs;
  if (jobs < 0)
    return reported(
        gts::failure(gts::error::kind::argument,
                     "the job count " + std::to_string(jobs) + " is refused: it must be 0 or more"),
        error);
  if (options->threads < 0) return reported(gts::threads_refused(options->threads), error);
  return guarded(error, [&]() -> gts::error {
    const std::vector<int> wanted(orders, orders + count);
    // The caller's flag is a plain int, written by a thread of its own: it is read atomically at
    // each order's solve and carried into the flag the sweep looks at before each order.
    std::atomic<bool> stopping{false};
    const auto asked_to_stop = [&] {
      if (options->stop != nullptr && __atomic_load_n(options->stop, __ATOMIC_ACQUIRE) != 0)
        stopping = true;
      return stopping.load();
    };
    asked_to_stop();
    gts::sweep_options run;
    run.jobs = jobs;
    run.threads = options->threads;
    run.stop = &stopping;
    std::vector<gts::sweep_row> found;
    gts::error e = gts::sweep(
        wanted,
        [&](const gts::test_system& s, std::vector<double>& x) {
          if (asked_to_stop())
            return gts::failure(gts::error::kind::argument, "the sweep was stopped");
          gts::error solved = called_solver(solve, context, s, x);
          asked_to_stop();
          return solved;
        },
        found, run);
    for (const gts::sweep_row& row : found) rows[(*done)++] = c_row(row);
    return e;
  });
}

gts_status gts_sweep_json(const gts_sweep_row* rows, size_t count, char* text, size_t capacity,
                          size_t* length, gts_error* error) {
  return sweep_text(gts::sweep_json, rows, count, text, capacity, length, error);
}

gts_status gts_sweep_svg(const gts_sweep_row* rows, size_t count, char* text, size_t capacity,
                         size_t* length, gts_error* error) {
  return sweep_text(gts::sweep_svg, rows, count, text, capacity, length, error);
}

}  // extern "C"
