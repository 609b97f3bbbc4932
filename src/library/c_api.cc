// The C interface: each call checks its pointers, runs the C++ call and turns its `error` into a
// status and the caller's gts_error. Nothing may escape to a C caller, so every call also catches
// whatever the C++ layer would not have thrown.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "float_environment.h"
#include "gen_test_system/gen_test_system.h"
#include "gen_test_system/gen_test_system_c.h"
#include "gen_test_system/sweep.h"
#include "input_text.h"
#include "json_report.h"
#include "library_support.h"
#include "system_check.h"

namespace gts = gen_test_system;

struct gts_reader {
  gts::detail::input_text text;
  // The default system of the order on the file's first line, built while the file was read:
  // most files read are this build's, and their check then only compares. Null: none.
  std::unique_ptr<gts::detail::working_set> ahead;
  bool ahead_is_the_text = false;  // the text is byte for byte the file of that system
  // The caller's room where M's rows went as they were found, and M's norm; for such a text.
  gts::detail::rows_found rows;
};

namespace {

gts::error refused(std::string message) {
  return gts::failure(gts::error::kind::argument, std::move(message));
}

// The kinds of error are the statuses, as the C++ header defines them.
gts_status status_of(gts::error::kind what) {
  return static_cast<gts_status>(what);
}

// Success takes this path too, so a gts_error reused from an earlier failure gets its status, line
// and message overwritten rather than keeping stale ones.
gts_status reported(const gts::error& e, gts_error* error) {
  const gts_status status = status_of(e.what);
  if (error != nullptr) {
    error->status = status;
    error->line = e.line;
    error->error_number = e.error_number;
    // One byte is kept for the NUL, which memcpy does not add: a message of exactly
    // GTS_MESSAGE_CAPACITY bytes loses its last byte, and a longer one is cut at the same place.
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
    return reported(refused("the call failed unexpectedly"), error);
  }
}

gts_status missing(const char* what, gts_error* error) {
  return guarded(error, [what] { return refused(std::string(what) + " is NULL"); });
}

// What the first line says, for sizing buffers; 0 where it is no number an int holds.
int first_line_order(const char* text) {
  errno = 0;
  char* end = nullptr;
  const long order = std::strtol(text, &end, 10);
  if (end == text || errno != 0 || order < INT_MIN || order > INT_MAX) return 0;
  return static_cast<int>(order);
}

// Enough of a file's start for any order an int holds.
constexpr int ORDER_AHEAD_BYTES = 16;

// The order a regular file's first line gives, read ahead of the rest, where a system of it is
// worth building meanwhile; 0 otherwise. The check judges the line again on the bytes it reads.
// `size` receives the file's size.
int order_ahead(const char* path, std::size_t& size) {
  // Only a regular file is opened twice: a FIFO's writer would see its reader come and go.
  struct stat info {};
  if (std::string_view(path) == gts::detail::STANDARD_INPUT || stat(path, &info) != 0 ||
      !S_ISREG(info.st_mode))
    return 0;
  // Not blocking, should the path have become a FIFO since.
  const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return 0;
  char head[ORDER_AHEAD_BYTES + 1] = {};
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const bool read = regular && pread(fd, head, ORDER_AHEAD_BYTES, 0) > 0;
  close(fd);
  size = static_cast<std::size_t>(info.st_size);
  const int order = read ? first_line_order(head) : 0;
  return order > 0 && gts::detail::served(order) ? order : 0;
}

// Reads the file, of `size` bytes as it was seen, on one thread while the others build the default
// system of `order` into reader.ahead and compare it with the bytes as they come, each row found
// going on to `m` where there is one. The reading thread's errno comes back with the message, and
// what it threw (a text that outgrew its room, with no memory for more) is thrown here.
std::string read_while_building(const char* path, std::size_t size, gts_reader& reader, int order,
                                double* m) {
  reader.ahead = std::make_unique_for_overwrite<gts::detail::working_set>();
  reader.text.make_room(size);
  gts::detail::input_progress progress;
  std::string why;
  int error = 0;
  std::exception_ptr thrown;
  reader.rows.m = m;
  reader.ahead_is_the_text = gts::detail::built_as_arriving(
      order, *reader.ahead, progress,
      [&] {
        // The reading thread may be a helper, past which nothing may be thrown.
        try {
          why = gts::detail::read_input(path, reader.text, &progress);
          error = errno;
        } catch (...) {
          thrown = std::current_exception();
        }
      },
      reader.rows);
  if (thrown) std::rethrow_exception(thrown);
  errno = error;
  return why;
}

// The caller's room for M, where it holds the rows of `order`.
double* room_for(int order, double* m, std::size_t m_length) {
  const auto n = static_cast<std::size_t>(order);
  return m != nullptr && n * n <= m_length ? m : nullptr;
}

// A sized structure of this build's layout; later builds accept the sizes of earlier ones.
template <class Sized>
gts::error size_refused(const Sized& given, const char* what) {
  if (given.size == sizeof(Sized)) return {};
  return refused(std::string(what) + " give their size as " + std::to_string(given.size) +
                 "; this library's are " + std::to_string(sizeof(Sized)) + " bytes");
}

bool within(int value, int first, int last) {
  return value >= first && value <= last;
}

// The caller's options (NULL: the default system's) as the C++ ones.
gts::error options_of(const gts_options* given, gts::system_options& out) {
  out = {};
  if (given == nullptr) return {};
  if (gts::error e = size_refused(*given, "the options")) return e;
  const auto& [size, seed, condition, spectrum, solution, precision, failure] = *given;
  if (!within(spectrum, GTS_SPECTRUM_ONE_LARGE, GTS_SPECTRUM_RANDOM) ||
      !within(solution, GTS_SOLUTION_RULE, GTS_SOLUTION_RANDOM) ||
      !within(precision, GTS_PRECISION_DOUBLE, GTS_PRECISION_SINGLE) ||
      !within(failure, GTS_ON_PURPOSE_NONE, GTS_ON_PURPOSE_INDEFINITE))
    return refused(
        "the options' spectrum, solution, precision or failure on purpose is none of the "
        "header's");
  out = {seed,
         condition,
         static_cast<gts::spectrum_mode>(spectrum),
         static_cast<gts::solution_kind>(solution),
         static_cast<gts::precision_kind>(precision),
         static_cast<gts::failure_kind>(failure)};
  return {};
}

gts_options c_options(const gts::system_options& o) {
  const auto& [seed, condition, spectrum, solution, precision, failure] = o;
  return {sizeof(gts_options),
          seed,
          condition,
          static_cast<int>(spectrum),
          static_cast<int>(solution),
          static_cast<int>(precision),
          static_cast<int>(failure)};
}

// The caller's system as a view, its options held in `options`.
gts::error view_of(const gts_system& s, gts::system_options& options, gts::system_view& out) {
  if (gts::error e = options_of(s.options, options)) return e;
  out = {s.order, s.m, s.b, s.x, s.condition, &options};
  return {};
}

// Each conversion binds every field of the type it reads: a field added to either face fails to
// compile here until it is carried across.
gts_score c_score(const gts::score& s) {
  const auto& [largest, relative, residual, ratio, residual_passed, ratio_passed, non_finite,
               judged, whole] = s;
  return {largest,      relative, residual,   ratio, residual_passed,
          ratio_passed, judged,   non_finite, whole, s.passed()};
}

gts::score cxx_score(const gts_score& s) {
  const auto& [largest, relative, residual, ratio, residual_passed, ratio_passed, judged,
               non_finite, whole, passed] = s;
  return {largest,           relative,   residual,    ratio,     residual_passed != 0,
          ratio_passed != 0, non_finite, judged != 0, whole != 0};
}

gts_file_report c_report(const gts::file_report& r, double condition) {
  const auto& [order_read, order, m_norm, b_norm, same, first_difference, line_feed, as_asked] = r;
  return {order_read,       order,     m_norm,  b_norm, condition, same,
          first_difference, line_feed, as_asked};
}

gts::file_report cxx_report(const gts_file_report& r) {
  const auto& [order_read, order, m_norm, b_norm, condition, same, first_difference, line_feed,
               as_asked] = r;
  return {order_read != 0,  order,          m_norm,       b_norm, same != 0,
          first_difference, line_feed != 0, as_asked != 0};
}

// The one way every text leaves the library: sized first, or copied whole, or refused whole.
gts::error text_out(const std::string& made, char* text, std::size_t capacity,
                    std::size_t* length) {
  *length = made.size();
  if (text == nullptr && capacity == 0) return {};
  if (text == nullptr) return refused("the buffer is NULL");
  if (capacity <= made.size())
    return refused("the buffer holds " + std::to_string(capacity) + " bytes; the text needs " +
                   std::to_string(made.size() + 1) + " with its NUL");
  std::memcpy(text, made.c_str(), made.size() + 1);
  return {};
}

// One answer as a check's findings, its system and answer read in the caller's buffers. The
// system is measured for the norms and kappa_1 the report shows (the caller's `condition`, where
// set, is the one shown); a file's report is the reader's, field for field.
gts::error answer_text(gts::detail::findings_text form, const gts_answer& a, std::string& made) {
  gts::system_options options;
  gts::system_view view;
  if (gts::error e = view_of(*a.system, options, view)) return e;
  gts::detail::system_check figures;
  const gts::detail::system_ref ref(view.order, view.m, view.x, view.b);
  if (gts::error e = gts::measured(view, ref, figures)) return e;
  view.condition = figures.condition;
  gts::check_findings findings;
  findings.system_name = a.system_name != nullptr ? a.system_name : "";
  findings.reference = a.reference != 0;
  // The report names the options of a system other than the default, whose report stays as it
  // always was.
  if (!gts::is_default(options)) findings.options = &options;
  if (a.file != nullptr) {
    findings.file = cxx_report(*a.file);
  } else {
    findings.file = {true, view.order, figures.m_norm, figures.b_norm, true, 0, false, false};
  }
  const auto n = static_cast<std::size_t>(view.order);
  if (a.x_hat != nullptr && a.length != n)
    return gts::failure(gts::error::kind::solution, "the answer holds " + std::to_string(a.length) +
                                                        " values for a system of order " +
                                                        std::to_string(n));
  return form(findings, &view, a.x_hat, a.length, made);
}

gts_status answer_text(gts::detail::findings_text form, const gts_answer* answer, char* text,
                       std::size_t capacity, std::size_t* length, gts_error* error) {
  if (answer == nullptr || answer->system == nullptr)
    return missing("the answer or its system", error);
  if (length == nullptr) return missing("the length", error);
  return guarded(error, [&]() -> gts::error {
    std::string made;
    if (gts::error e = answer_text(form, *answer, made)) return e;
    return text_out(made, text, capacity, length);
  });
}

// A caller's cause outside the header's list is taken as none: the row's figures then speak.
gts::failure_cause known_cause(int cause) {
  if (cause < GTS_FAILURE_NONE || cause > GTS_FAILURE_SOLVER) return gts::failure_cause::none;
  return static_cast<gts::failure_cause>(cause);
}

gts_sweep_row c_row(const gts::sweep_row& row) {
  const auto& [order, condition, solved, figures, failure, cause, seconds, options] = row;
  gts_sweep_row out{order,
                    condition,
                    solved,
                    c_score(figures),
                    seconds,
                    row.passed(),
                    static_cast<int>(gts::cause_of(row)),
                    c_options(options),
                    {}};
  const std::size_t kept = std::min(failure.size(), std::size_t{GTS_MESSAGE_CAPACITY - 1});
  std::memcpy(out.failure, failure.data(), kept);
  return out;
}

gts::sweep_row cxx_row(const gts_sweep_row& row) {
  const auto& [order, condition, solved, figures, seconds, passed, cause, options, failure] = row;
  // A row's options only label it in a report: ones this library cannot read label it as the
  // default system's.
  gts::system_options made;
  if (options_of(&options, made)) made = {};
  return {order,
          condition,
          solved != 0,
          cxx_score(figures),
          std::string(failure, strnlen(failure, GTS_MESSAGE_CAPACITY)),
          known_cause(cause),
          seconds,
          made};
}

using sweep_view = gts::error (*)(const std::vector<gts::sweep_row>&, std::string&);

gts_status sweep_text(sweep_view draw, const gts_sweep_row* rows, std::size_t count, char* text,
                      std::size_t capacity, std::size_t* length, gts_error* error) {
  // NULL rows are accepted with a count of 0, which hands `draw` an empty vector; whether that is
  // an error is left to it.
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

// The caller's sweep options (NULL: GTS_SWEEP_OPTIONS_INIT's) as the C++ ones.
gts::error sweep_options_of(const gts_sweep_options* given, gts::sweep_options& out,
                            gts::system_options& system) {
  const gts_sweep_options defaults = GTS_SWEEP_OPTIONS_INIT;
  const gts_sweep_options& o = given != nullptr ? *given : defaults;
  if (gts::error e = size_refused(o, "the sweep's options")) return e;
  if (o.jobs < 0)
    return refused("the job count " + std::to_string(o.jobs) + " is refused: it must be 0 or more");
  if (o.threads < 0) return gts::threads_refused(o.threads);
  if (o.conditions == nullptr && o.condition_count != 0)
    return refused("the sweep's conditions are NULL");
  if (gts::error e = options_of(o.system, system)) return e;
  out.jobs = o.jobs;
  out.threads = o.threads;
  out.system = system;
  if (o.conditions != nullptr)
    out.conditions.assign(o.conditions, o.conditions + o.condition_count);
  return {};
}

// The caller's solver as the library's: its status back into an error of that kind.
gts::error called_solver(gts_solve_function solve, void* context, const gts::test_system& s,
                         std::vector<double>& x) {
  const gts_options options = c_options(s.options);
  const gts_system system{s.order, s.m.data(), s.b.data(), s.x.data(), s.condition, &options};
  x.assign(static_cast<std::size_t>(s.order), 0.0);
  gts_error reason{};
  const gts_status status = solve(context, &system, x.data(), &reason);
  if (status == GTS_OK) return {};
  reason.message[GTS_MESSAGE_CAPACITY - 1] = '\0';
  std::string message = reason.message;
  if (message.empty()) message = "the solver gave status " + std::to_string(status);
  // A status outside the header's is the solver's misuse of the call: an argument's fault.
  if (status < GTS_ARGUMENT || status > GTS_SOLUTION) return refused(std::move(message));
  return {static_cast<gts::error::kind>(status), std::move(message), reason.line,
          reason.error_number};
}

// A call on the caller's system, viewed where it lies.
template <class Call>
gts_status on_system(const gts_system& system, gts_error* error, Call&& call) {
  return guarded(error, [&]() -> gts::error {
    gts::system_options options;
    gts::system_view view;
    if (gts::error e = view_of(system, options, view)) return e;
    return call(view);
  });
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
  if (order > gts::MAX_ORDER) return reported(gts::order_refused(order), error);
  const std::size_t n = order > 0 ? static_cast<std::size_t>(order) : 0;
  *m_length = n * n;
  *vector_length = n;
  return reported({}, error);
}

gts_status gts_make(int order, const gts_options* options, int threads, double* m, double* b,
                    double* x, gts_error* error) {
  return guarded(error, [&]() -> gts::error {
    gts::system_options chosen;
    if (gts::error e = options_of(options, chosen)) return e;
    return gts::make_test_system(order, chosen, m, b, x, threads);
  });
}

gts_status gts_write_order(int order, const gts_options* options, int threads, const char* path,
                           gts_error* error) {
  if (path == nullptr) return missing("the path", error);
  return guarded(error, [&]() -> gts::error {
    gts::system_options chosen;
    if (gts::error e = options_of(options, chosen)) return e;
    return gts::write_test_system(order, chosen, path, threads);
  });
}

gts_status gts_write(const gts_system* system, const char* path, gts_error* error) {
  if (system == nullptr) return missing("the system", error);
  if (path == nullptr) return missing("the path", error);
  return on_system(*system, error, [&](const gts::system_view& view) {
    return gts::write_test_system(view, path);
  });
}

gts_status gts_reader_open(const char* path, gts_reader** reader, int* order, gts_error* error) {
  return gts_reader_open_into(path, nullptr, 0, reader, order, error);
}

gts_status gts_reader_open_into(const char* path, double* m, size_t m_length, gts_reader** reader,
                                int* order, gts_error* error) {
  if (path == nullptr) return missing("the path", error);
  if (reader == nullptr || order == nullptr) return missing("the reader or the order", error);
  *reader = nullptr;
  *order = 0;
  return guarded(error, [&]() -> gts::error {
    const gts::detail::float_environment environment;
    auto opened = std::make_unique<gts_reader>();
    std::size_t size = 0;
    const int ahead = order_ahead(path, size);
    std::string why =
        ahead > 0 ? read_while_building(path, size, *opened, ahead, room_for(ahead, m, m_length))
                  : gts::detail::read_input(path, opened->text);
    if (!why.empty()) return gts::file_failure(std::move(why));
    // The order is only what the first line says; the check judges it.
    *order = first_line_order(opened->text.c_str());
    *reader = opened.release();
    return {};
  });
}

gts_status gts_reader_check(gts_reader* reader, int strict, const gts_options* options, double* m,
                            double* b, double* x, gts_file_report* report, gts_error* error) {
  if (reader == nullptr) return missing("the reader", error);
  return guarded(error, [&]() -> gts::error {
    gts::system_options written;
    if (gts::error e = options_of(options, written)) return e;
    gts::file_report found;
    double condition = 0.0;
    gts::read_options read{strict != 0, options != nullptr ? &written : nullptr};
    std::optional<gts::detail::built_ahead> ahead;
    if (reader->ahead != nullptr)
      ahead.emplace(gts::detail::built_ahead{reader->ahead->system, reader->ahead_is_the_text,
                                             reader->rows.m, reader->rows.m_norm});
    gts::error e = gts::check_text(reader->text.view(), m, b, x, &found, read, condition,
                                   ahead ? &*ahead : nullptr);
    if (report != nullptr) *report = c_report(found, e ? 0.0 : condition);
    return e;
  });
}

void gts_reader_close(gts_reader* reader) {
  // Deleting NULL does nothing, so the result of a failed open can be passed here too.
  delete reader;
}

gts_status gts_condition(const gts_system* system, double* condition, gts_error* error) {
  if (system == nullptr || condition == nullptr) return missing("the system or the result", error);
  return on_system(*system, error, [&](const gts::system_view& view) {
    return gts::condition_number(view, *condition);
  });
}

gts_status gts_score_solution(const gts_system* system, const double* x_hat, size_t length,
                              gts_score* score, gts_error* error) {
  if (system == nullptr || score == nullptr) return missing("the system or the score", error);
  return on_system(*system, error, [&](const gts::system_view& view) -> gts::error {
    gts::score s;
    if (gts::error e = gts::score_solution(view, x_hat, length, s)) return e;
    *score = c_score(s);
    return {};
  });
}

// There is no length parameter: x_hat must have room for `order` values, which is how many
// read_solution delivers. They are gathered in a vector first, so a failure leaves the buffer
// alone.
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
  return on_system(*system, error, [&](const gts::system_view& view) {
    return gts::reference_solution(view, x, length);
  });
}

gts_status gts_answer_json(const gts_answer* answer, char* text, size_t capacity, size_t* length,
                           gts_error* error) {
  return answer_text(gts::detail::json_report_of, answer, text, capacity, length, error);
}

gts_status gts_answer_svg(const gts_answer* answer, char* text, size_t capacity, size_t* length,
                          gts_error* error) {
  return answer_text(gts::detail::svg_picture_of, answer, text, capacity, length, error);
}

gts_status gts_sweep(const int* orders, size_t count, const gts_sweep_options* options,
                     gts_solve_function solve, void* context, gts_sweep_row* rows, size_t* done,
                     gts_error* error) {
  if (solve == nullptr) return missing("the solver", error);
  if (done == nullptr) return missing("the count of rows done", error);
  *done = 0;
  if (count > 0 && (orders == nullptr || rows == nullptr))
    return missing("the orders or the row buffer", error);
  return guarded(error, [&]() -> gts::error {
    gts::sweep_options chosen;
    gts::system_options system;
    if (gts::error e = sweep_options_of(options, chosen, system)) return e;
    // The caller's word, which another thread may set at any moment, is carried into the sweep's
    // own before the first order and as each order ends, just before the next is begun.
    const int* word = options != nullptr ? options->stop : nullptr;
    std::atomic<bool> stop{false};
    const auto look = [word, &stop] {
      if (word != nullptr && __atomic_load_n(word, __ATOMIC_ACQUIRE) != 0) stop = true;
    };
    look();
    chosen.stop = &stop;
    chosen.on_row = [&look](const gts::sweep_row&) { look(); };
    const std::vector<int> wanted(orders, orders + count);
    std::vector<gts::sweep_row> found;
    gts::error e = gts::sweep(
        wanted,
        [&](const gts::test_system& s, std::vector<double>& x) {
          return called_solver(solve, context, s, x);
        },
        found, chosen);
    for (const gts::sweep_row& row : found) rows[(*done)++] = c_row(row);
    return e;
  });
}

gts_status gts_sweep_json(const gts_sweep_row* rows, size_t count, char* text, size_t capacity,
                          size_t* length, gts_error* error) {
  // Takes rows as gts_sweep fills them, with its number of rows done as `count`.
  return sweep_text(gts::sweep_json, rows, count, text, capacity, length, error);
}

gts_status gts_sweep_svg(const gts_sweep_row* rows, size_t count, char* text, size_t capacity,
                         size_t* length, gts_error* error) {
  return sweep_text(gts::sweep_svg, rows, count, text, capacity, length, error);
}

}  // extern "C"
