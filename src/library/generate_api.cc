// The public interface's making and writing of a system: each call reserves what it needs, runs
// the stages and turns their failures into an `error`.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>

#include "float_environment.h"
#include "gen_test_system/gen_test_system.h"
#include "library_support.h"
#include "output_file.h"
#include "quoting.h"
#include "records.h"
#include "system_in_place.h"
#include "system_on_demand.h"
#include "test_system.h"

namespace gen_test_system {

namespace {

error refused(int order, int threads) {
  if (!detail::served(order)) return order_refused(order);
  if (threads < 0) return threads_refused(threads);
  return {};
}

}  // namespace

// At full capacity the caller's buffers have the stages' own layout, so M is formed where the
// caller wants it, its factor drawn into it; a smaller order is formed in a working set and copied.
error make_test_system(int order, double* m, double* b, double* x, int threads) try {
  if (error e = refused(order, threads)) return e;
  const detail::float_environment environment;
  if (order > 0 && (m == nullptr || b == nullptr || x == nullptr))
    return failure(error::kind::argument, "a buffer for M, b or x is missing");
  if (order <= 0) return {};
  if (order == MAX_ORDER) {
    detail::build_test_system_in_place(*reinterpret_cast<detail::matrix*>(m),
                                       *reinterpret_cast<detail::vector*>(x),
                                       *reinterpret_cast<detail::vector*>(b), order, threads);
    return {};
  }
  const auto ws = std::make_unique<detail::working_set>();
  detail::build_test_system(*ws, order, threads);
  ws->system.order = order;
  copy_out(ws->system, m, b, x);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("make the system");
}

namespace {

error options_refused(int order, const system_options& options, int threads) {
  if (std::string why = detail::options_refusal(order, options); !why.empty())
    return failure(error::kind::argument, std::move(why));
  if (threads < 0) return threads_refused(threads);
  return {};
}

// The default system's refusals, or those of the options.
error refused(int order, const system_options& options, int threads) {
  return is_default(options) ? refused(order, threads) : options_refused(order, options, threads);
}

}  // namespace

// Made in a working set of its own, then copied: the default system keeps its own faster road.
error make_test_system(int order, const system_options& options, double* m, double* b, double* x,
                       int threads) try {
  if (is_default(options)) return make_test_system(order, m, b, x, threads);
  if (error e = options_refused(order, options, threads)) return e;
  if (order > 0 && (m == nullptr || b == nullptr || x == nullptr))
    return failure(error::kind::argument, "a buffer for M, b or x is missing");
  if (order <= 0) return {};
  const auto ws = std::make_unique<detail::working_set>();
  detail::build_system_of_options(*ws, order, options, threads);
  copy_out(ws->system, m, b, x);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("make the system");
}

// Made into vectors of its own, which replace the caller's only once it is complete.
error make_test_system(int order, const system_options& options, test_system& out,
                       int threads) try {
  if (error e = refused(order, options, threads)) return e;
  const std::size_t n = order > 0 ? static_cast<std::size_t>(order) : 0;
  test_system made;
  made.order = order;
  made.options = options;
  made.m.resize(n * n);
  made.b.resize(n);
  made.x.resize(n);
  if (error e =
          make_test_system(order, options, made.m.data(), made.b.data(), made.x.data(), threads))
    return e;
  out = std::move(made);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("make the system");
}

error make_test_system(int order, test_system& out, int threads) {
  return make_test_system(order, system_options{}, out, threads);
}

// Written once the whole system is made, as into an output written in place.
error write_test_system(int order, const system_options& options, const std::string& path,
                        int threads) try {
  if (is_default(options)) return write_test_system(order, path, threads);
  if (error e = options_refused(order, options, threads)) return e;
  const detail::float_environment environment;
  const auto ws = std::make_unique<detail::working_set>();
  detail::output_file out;
  std::string why = out.prepare(path.c_str());
  if (why.empty() && order > 0) detail::build_system_of_options(*ws, order, options, threads);
  if (why.empty()) why = out.open_prepared();
  if (why.empty()) why = detail::write_system_file(out, order, ws->system.m, ws->system.b, threads);
  if (why.empty()) why = out.commit();
  if (!why.empty()) return file_failure(why);
  return {};
} catch (const std::bad_alloc&) {
  return failure(error::kind::memory, "out of memory");
}

// An output replaced by rename is written while the system is built, as no reader sees it before
// the commit; one written in place is opened only once everything is computed.
error write_test_system(int order, const std::string& path, int threads) try {
  if (error e = refused(order, threads)) return e;
  const detail::float_environment environment;
  const detail::reserved_working_set reserved;
  if (reserved.get() == nullptr)
    return failure(error::kind::memory,
                   std::string("cannot reserve the working set: ") + std::strerror(errno));
  detail::working_set& ws = *reserved.get();
  detail::output_file out;
  std::string why = out.prepare(path.c_str());
  if (why.empty() && out.is_private()) {
    why = detail::build_and_write_system_file(out, ws, order, threads);
  } else if (why.empty()) {
    detail::build_test_system(ws, order, threads);
    why = out.open_prepared();
    if (why.empty()) why = detail::write_system_file(out, order, ws.system.m, ws.system.b, threads);
  }
  if (why.empty()) why = out.commit();
  if (!why.empty()) return file_failure(why);
  return {};
} catch (const std::bad_alloc&) {
  // Every output is closed by now, and a temporary removed, so the old file is as it was.
  return failure(error::kind::memory, "out of memory");
}

error write_test_system(const system_view& system, const std::string& path) try {
  if (error e = shape_refused(system)) return e;
  const std::size_t n = system.order > 0 ? static_cast<std::size_t>(system.order) : 0;
  detail::output_file out;
  std::string why = out.open(path.c_str());
  if (why.empty()) why = detail::write_system_file(out, system.order, {system.m, n}, system.b);
  if (why.empty()) why = out.commit();
  if (!why.empty()) return file_failure(why);
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("write the system");
}

error write_test_system(const test_system& system, const std::string& path) {
  if (error e = shape_refused(system)) return e;
  return write_test_system(view_of(system), path);
}

error write_test_system(const test_system& system, std::ostream& out) try {
  if (error e = shape_refused(system)) return e;
  const std::string order = std::to_string(system.order);
  out.write(order.data(), static_cast<std::streamsize>(order.size()));
  const int n = system.order;
  char record[detail::MATRIX_RECORD_MAX_LENGTH];
  for (int i = 0; i < n && out; ++i)
    for (int j = 0; j < n; ++j)
      out.write(record, detail::put_matrix_record(record, i, j, system.at(i, j)) - record);
  for (int i = 0; i < n && out; ++i)
    out.write(record, detail::put_rhs_record(record, i, system.b[i]) - record);
  out.flush();
  if (!out) return failure(error::kind::file, "cannot write the system to the stream");
  return {};
} catch (const std::bad_alloc&) {
  return no_memory("write the system");
}

std::string escaped(const std::string& text) {
  return detail::c_escaped(text);
}

void remove_unfinished_files() {
  detail::remove_named_temporaries();
}

const char* version() {
  return GEN_TEST_SYSTEM_VERSION;
}

}  // namespace gen_test_system
