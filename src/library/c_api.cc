// The C interface: each call checks its pointers, runs the C++ call and turns its `error` into a
// status and the caller's gts_error. Nothing may escape to a C caller, so every call also catches
// whatever the C++ layer would not have thrown.
#include <algorithm>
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
#include "input_text.h"
#include "library_support.h"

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
  if (!gts::served(order)) return reported(gts::order_refused(order), error);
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
    *score = {s.largest_error,   s.relative_error,       s.scaled_residual, s.forward_error_ratio,
              s.residual_passed, s.forward_error_passed, s.passed()};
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

}  // extern "C"
