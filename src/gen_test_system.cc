// The public interface over the stages: each call reserves what it needs, runs the stages and
// turns their failures into an `error`, so that nothing of the internals reaches the caller.
#include "gen_test_system/gen_test_system.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <iterator>
#include <memory>
#include <new>
#include <ostream>

#include "system_check.h"
#include "system_file.h"
#include "test_system.h"

namespace gen_test_system {

namespace {

static_assert(MIN_ORDER == ::MIN_ORDER && MAX_ORDER == ::MAX_ORDER);

error failure(error::kind what, std::string message, long line = 0) {
  return {what, std::move(message), line};
}

error no_memory() {
  return failure(error::kind::memory, "cannot reserve the working memory");
}

error order_refused(int order) {
  return failure(error::kind::argument, "the order " + std::to_string(order) +
                                            " is not served; the order must be a whole number "
                                            "from 100 to 700, or 0 or less");
}

bool served(int order) {
  return order <= 0 || (order >= MIN_ORDER && order <= MAX_ORDER);
}

void copy_out(const working_set& ws, int n, test_system& out) {
  out.order = n;
  const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
  out.m.resize(count * count);
  for (std::size_t i = 0; i < count; ++i)
    std::copy(ws.m[i], ws.m[i] + count, out.m.begin() + static_cast<std::ptrdiff_t>(i * count));
  out.b.assign(ws.b, ws.b + count);
  out.x.assign(ws.x, ws.x + count);
}

void copy_in(const test_system& s, working_set& ws) {
  const int n = s.order;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) ws.m[i][j] = s.at(i, j);
  std::copy(s.b.begin(), s.b.end(), ws.b);
  std::copy(s.x.begin(), s.x.end(), ws.x);
}

error shape_refused(const test_system& s) {
  const std::size_t n = s.order > 0 ? static_cast<std::size_t>(s.order) : 0;
  if (!served(s.order)) return order_refused(s.order);
  if (s.m.size() != n * n || s.b.size() != n)
    return failure(error::kind::argument, "the system's M or b does not have the order's size");
  return {};
}

}  // namespace

error make_test_system(int order, test_system& out, int threads) try {
  if (!served(order)) return order_refused(order);
  const auto ws = std::make_unique<working_set>();
  build_test_system(*ws, order);
  copy_out(*ws, order, out);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory();
}

error write_test_system(int order, const std::string& path, int threads) try {
  if (!served(order)) return order_refused(order);
  const auto ws = std::make_unique<working_set>();
  build_test_system(*ws, order);
  if (std::string why = write_system_file(path.c_str(), order, ws->m, ws->b); !why.empty())
    return failure(error::kind::file, why);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory();
}

error write_test_system(const test_system& system, const std::string& path) try {
  if (error e = shape_refused(system)) return e;
  const auto ws = std::make_unique<working_set>();
  copy_in(system, *ws);
  if (std::string why = write_system_file(path.c_str(), system.order, ws->m, ws->b); !why.empty())
    return failure(error::kind::file, why);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory();
}

error write_test_system(const test_system& system, std::ostream& out) try {
  if (error e = shape_refused(system)) return e;
  const std::string order = std::to_string(system.order);
  out.write(order.data(), static_cast<std::streamsize>(order.size()));
  const int n = system.order;
  char record[MATRIX_RECORD_MAX_LENGTH];
  for (int i = 0; i < n && out; ++i)
    for (int j = 0; j < n; ++j)
      out.write(record, put_matrix_record(record, i, j, system.at(i, j)) - record);
  for (int i = 0; i < n && out; ++i)
    out.write(record, put_rhs_record(record, i, system.b[i]) - record);
  out.flush();
  if (!out) return failure(error::kind::file, "cannot write the system to the stream");
  return {};
} catch (const std::bad_alloc&) {
  return no_memory();
}

namespace {

// Far above the largest system file (about 17.7 MB), so that a stream without end is refused.
constexpr std::size_t MAX_SYSTEM_BYTES = 64 << 20;

error read_text(std::istream& in, std::string& text) {
  char chunk[1 << 16];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    if (text.size() + static_cast<std::size_t>(in.gcount()) > MAX_SYSTEM_BYTES)
      return failure(error::kind::file, "the input is larger than any system file");
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return failure(error::kind::file, "cannot read the input");
  return {};
}

error checked_system(std::string_view text, test_system& out, file_report* report) {
  const auto file = std::make_unique<working_set>();
  const auto rebuilt = std::make_unique<working_set>();
  const system_check check = check_system_text(text, *file, *rebuilt);
  if (!check.valid) return failure(error::kind::invalid_system, check.fault, check.fault_line);
  copy_out(*file, check.order, out);
  if (report != nullptr) {
    report->m_norm = check.m_norm;
    report->b_norm = check.b_norm;
    report->same_as_this_build = check.same_as_this_build;
    report->first_difference_line = check.first_difference_line;
  }
  return {};
}

}  // namespace

error read_test_system(std::istream& in, test_system& out, file_report* report) try {
  std::string text;
  if (error e = read_text(in, text)) return e;
  return checked_system(text, out, report);
} catch (const std::bad_alloc&) {
  return no_memory();
}

error read_test_system(const std::string& path, test_system& out, file_report* report) try {
  std::ifstream in(path, std::ios::binary);
  if (!in) return failure(error::kind::file, "cannot open '" + path + "'");
  return read_test_system(in, out, report);
} catch (const std::bad_alloc&) {
  return no_memory();
}

error score_solution(const test_system& system, const std::vector<double>& x_hat, score& out) try {
  if (error e = shape_refused(system)) return e;
  if (x_hat.size() != system.b.size())
    return failure(error::kind::solution, "the solution holds " + std::to_string(x_hat.size()) +
                                              " values; the order is " +
                                              std::to_string(system.order));
  const auto ws = std::make_unique<working_set>();
  copy_in(system, *ws);
  system_check check;
  check.order = system.order;
  vector x{};
  std::copy(x_hat.begin(), x_hat.end(), x);
  const solution_score s = score_solution(*ws, check, x);
  out.largest_error = s.max_error;
  out.relative_error = s.relative_error;
  out.scaled_residual = s.scaled_residual;
  out.residual_passed = s.passed;
  out.forward_error_passed = s.passed;
  return {};
} catch (const std::bad_alloc&) {
  return no_memory();
}

const char* version() {
  return GEN_TEST_SYSTEM_VERSION;
}

}  // namespace gen_test_system
