// The public interface over the stages: each call reserves what it needs, runs the stages and
// turns their failures into an `error`, so that nothing of the internals reaches the caller.
#include "gen_test_system/gen_test_system.h"

#include <algorithm>
#include <istream>
#include <memory>
#include <new>
#include <ostream>

#include "input_text.h"
#include "linear_system.h"
#include "quoting.h"
#include "system_check.h"
#include "system_file.h"
#include "test_system.h"

namespace gen_test_system {

namespace {

// `served` below tests the public limits while the stages have their own; if the two drifted
// apart, an order could be admitted here that lies outside the range of the stages.
static_assert(MIN_ORDER == ::MIN_ORDER && MAX_ORDER == ::MAX_ORDER);

// Success is the value-initialised `error` that `return {}` gives, and it tests false in `if
// (error e = ...)`; this makes the other sort. A line of 0 stands for a failure tied to no line of
// a file.
error failure(error::kind what, std::string message, long line = 0) {
  return {what, std::move(message), line};
}

// Generating reserves a working set, checking holds a file and its system.
error no_memory(const char* to_do) {
  // Called from handlers of function-level try blocks: the locals of the try are already destroyed
  // there, so the large buffers are back on the heap before this message needs memory.
  return failure(error::kind::memory, std::string("not enough memory to ") + to_do);
}

error order_refused(int order) {
  // The limits are spelled out in the text, so it has to change together with MIN_ORDER and
  // MAX_ORDER.
  return failure(error::kind::argument, "the order " + std::to_string(order) +
                                            " is not served; the order must be a whole number "
                                            "from 100 to 700, or 0 or less");
}

// An order of 0 or less is an accepted empty system, so -5 and 100 pass while 1, 99 and 701 do
// not.
bool served(int order) {
  return order <= 0 || (order >= MIN_ORDER && order <= MAX_ORDER);
}

// Packs the leading n x n block into one contiguous row-major vector: at order 100, entry (2, 5)
// lands at 2 * 100 + 5 = 205. A negative order is kept in `out.order`, but counts as 0 for the
// sizes, leaving the vectors empty.
void copy_out(const working_set& ws, int n, test_system& out) {
  out.order = n;
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  out.m.resize(count * count);
  for (std::size_t i = 0; i < count; ++i)
    std::copy(ws.m[i], ws.m[i] + count, out.m.begin() + static_cast<std::ptrdiff_t>(i * count));
  out.b.assign(ws.b, ws.b + count);
  out.x.assign(ws.x, ws.x + count);
}

error shape_refused(const test_system& s) {
  const std::size_t n = s.order > 0 ? static_cast<std::size_t>(s.order) : 0;
  // The order is judged first, so the sizes are compared only for a served one: 100 needs 10000
  // entries in M and 100 in b, and -5 needs both empty.
  if (!served(s.order)) return order_refused(s.order);
  if (s.m.size() != n * n || s.b.size() != n)
    return failure(error::kind::argument, "the system's M or b does not have the order's size");
  return {};
}

void copy_out(const linear_system& s, test_system& out) {
  out.order = s.order;
  const std::size_t count = s.order > 0 ? static_cast<std::size_t>(s.order) : 0;
  out.m.resize(count * count);
  for (std::size_t i = 0; i < count; ++i)
    std::copy(s.m[i], s.m[i] + count, out.m.begin() + static_cast<std::ptrdiff_t>(i * count));
  out.b.assign(s.b, s.b + count);
  out.x.assign(s.x, s.x + count);
}

// Entries are reached through the order alone, so shape_refused must have accepted the system
// before this runs. With an order of 0 or less the loops copy nothing.
void copy_in(const test_system& s, linear_system& out) {
  out.order = s.order;
  for (int i = 0; i < s.order; ++i)
    for (int j = 0; j < s.order; ++j) out.m[i][j] = s.at(i, j);
  std::copy(s.b.begin(), s.b.end(), out.b);
  std::copy(s.x.begin(), s.x.end(), out.x);
}

error checked_system(std::string_view text, test_system& out, file_report* report,
                     const read_options& options) {
  const auto system = std::make_unique<linear_system>();
  const system_check check = check_system_text(text, *system, {options.strict});
  // Filled before the verdict is looked at, so a caller also gets the figures of a system that is
  // then refused.
  if (report != nullptr) {
    report->order_read = check.order_read;
    report->order = check.order;
    report->m_norm = check.m_norm;
    report->b_norm = check.b_norm;
    report->same_as_this_build = check.same_as_this_build;
    report->first_difference_line = check.first_difference_line;
  }
  // A refused text returns here, before `out` is touched; the caller's earlier system survives.
  if (!check.valid) return failure(error::kind::invalid_system, check.fault, check.fault_line);
  copy_out(*system, out);
  out.condition = check.condition;
  return {};
}

// The figures a score needs, for a system that came from this library.
error measured(const test_system& s, linear_system& system, system_check& figures) {
  if (error e = shape_refused(s)) return e;
  if (s.x.size() != s.b.size())
    return failure(error::kind::argument, "the system's x does not have the order's size");
  copy_in(s, system);
  if (!measure_system(system, figures))
    return failure(error::kind::invalid_system, figures.fault, figures.fault_line);
  // A positive condition already held by the system replaces the measured one; zero or less keeps
  // the measured figure. This has to follow measure_system, which is handed the same `figures`.
  if (s.condition > 0.0) figures.condition = s.condition;
  return {};
}

// The fields are filled by position, so this order must match the declaration of `score`.
score public_score(const solution_score& s) {
  return {s.max_error,           s.relative_error,  s.scaled_residual,
          s.forward_error_ratio, s.residual_passed, s.forward_error_passed};
}

}  // namespace

// `out` is meaningful only when the returned error is empty: copy_out sets the order before it
// grows the vectors, and that growth can run out of memory.
error make_test_system(int order, test_system& out, int threads) try {
  if (!served(order)) return order_refused(order);
  const auto ws = std::make_unique<working_set>();
  build_test_system(*ws, order);
  copy_out(*ws, order, out);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("make the system");
}

error write_test_system(int order, const std::string& path, int threads) try {
  if (!served(order)) return order_refused(order);
  const auto ws = std::make_unique<working_set>();
  build_test_system(*ws, order);
  // Written straight from the working set, without the packed copy that make_test_system hands
  // out. An empty `why` means the file was written.
  if (std::string why = write_system_file(path.c_str(), order, ws->m, ws->b); !why.empty())
    return failure(error::kind::file, why);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("make the system");
}

error write_test_system(const test_system& system, const std::string& path) try {
  if (error e = shape_refused(system)) return e;
  const auto copy = std::make_unique<linear_system>();
  copy_in(system, *copy);
  if (std::string why = write_system_file(path.c_str(), system.order, copy->m, copy->b);
      !why.empty())
    return failure(error::kind::file, why);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("write the system");
}

error write_test_system(const test_system& system, std::ostream& out) try {
  if (error e = shape_refused(system)) return e;
  const std::string order = std::to_string(system.order);
  out.write(order.data(), static_cast<std::streamsize>(order.size()));
  const int n = system.order;
  char record[MATRIX_RECORD_MAX_LENGTH];
  // The stream is tested once a row, so after a failure at most the rest of that row is still
  // formatted.
  for (int i = 0; i < n && out; ++i)
    for (int j = 0; j < n; ++j)
      out.write(record, put_matrix_record(record, i, j, system.at(i, j)) - record);
  for (int i = 0; i < n && out; ++i)
    out.write(record, put_rhs_record(record, i, system.b[i]) - record);
  // Flushing before the test brings out a failure that buffering would otherwise hide until after
  // success was reported.
  out.flush();
  if (!out) return failure(error::kind::file, "cannot write the system to the stream");
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("write the system");
}

error read_test_system(std::istream& in, test_system& out, file_report* report,
                       const read_options& options) try {
  std::string text;
  char chunk[1 << 16];
  // The last, short read sets the fail state yet still delivers bytes, hence the gcount test. A
  // stream of 100000 bytes gives 65536, then 34464, then 0, which ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    // Tested before appending, so `text` never grows past MAX_INPUT_BYTES, even on an endless
    // stream.
    if (text.size() + static_cast<std::size_t>(in.gcount()) > MAX_INPUT_BYTES)
      return failure(error::kind::file, "the stream is larger than any system file");
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  // Reaching the end also leaves the stream failed; only `bad` tells a real read error from it.
  if (in.bad()) return failure(error::kind::file, "cannot read the stream");
  return checked_system(text, out, report, options);
} catch (const std::bad_alloc&) {
  return no_memory("check the file");
}

error read_test_system(const std::string& path, test_system& out, file_report* report,
                       const read_options& options) try {
  std::string text;
  if (std::string why = read_input(path.c_str(), text); !why.empty())
    return failure(error::kind::file, why);
  return checked_system(text, out, report, options);
} catch (const std::bad_alloc&) {
  return no_memory("check the file");
}

error read_solution(const std::string& path, int order, std::vector<double>& x_hat) try {
  // Stricter than `served`: an order of 0 or less has no solution values to read.
  if (order < MIN_ORDER || order > MAX_ORDER) return order_refused(order);
  std::string text;
  if (std::string why = read_input(path.c_str(), text); !why.empty())
    return failure(error::kind::file, why);
  vector values;
  // The leading `::` reaches the parser of the stages rather than this function's own name.
  if (std::string why = ::read_solution(text, order, values); !why.empty())
    return failure(error::kind::solution, shown_name(path.c_str()) + ": " + why);
  x_hat.assign(values, values + order);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("read the solution");
}

error score_solution(const test_system& s, const std::vector<double>& x_hat, score& out) try {
  // Compared with b, whose own size is checked against the order only in `measured`.
  if (x_hat.size() != s.b.size())
    return failure(error::kind::solution, "the solution holds " + std::to_string(x_hat.size()) +
                                              " values; the order is " + std::to_string(s.order));
  const auto system = std::make_unique<linear_system>();
  system_check figures;
  if (error e = measured(s, *system, figures)) return e;
  vector x{};
  // The fixed-size `x` can take the copy only because `measured` has by now tied the length of b,
  // and so of x_hat, to a served order. Entries past the order stay zero.
  std::copy(x_hat.begin(), x_hat.end(), x);
  out = public_score(::score_solution(*system, figures, x));
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("score the solution");
}

error reference_solution(const test_system& s, std::vector<double>& x) try {
  const auto system = std::make_unique<linear_system>();
  system_check figures;
  // Goes through the same checks as scoring, so a system whose x has the wrong length is refused
  // here too, although x is what gets recomputed.
  if (error e = measured(s, *system, figures)) return e;
  vector solved;
  ::reference_solution(*system, solved);
  x.assign(solved, solved + s.order);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("solve the system");
}

std::string escaped(const std::string& text) {
  // Without the `::` this would call itself without end.
  return ::escaped(text);
}

const char* version() {
  return GEN_TEST_SYSTEM_VERSION;
}

}  // namespace gen_test_system
