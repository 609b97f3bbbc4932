// A valid record is exactly the text the writer forms for the value it parses to: "% .20e" gives
// back every double, so parsing a record and forming it again reproduces it byte for byte, and
// any other spelling, index, blank or line end differs. The records of M are read first, then
// their values are judged in file order up to the first record that could not be read, so that
// the fault reported is always the first line that shows one. Every record of b is known once M
// is, and after b only the end of the file may follow.
#include "system_check.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "cholesky.h"
#include "parallel.h"
#include "quoting.h"
#include "records.h"
#include "same_bits.h"
#include "system_builder.h"
#include "system_on_demand.h"

namespace gen_test_system::detail {

namespace {

constexpr const char* MATRIX_LAYOUT = "\"%3d %3d % .20e\"";
constexpr const char* SPACES = " \t\n\v\f\r";

// The larger of two magnitudes, where NaN counts as the largest: a NaN must not pass for zero.
double max_nan_largest(double a, double b) {
  return b > a || std::isnan(b) ? b : a;
}

std::string matrix_entry_name(int i, int j) {
  return "M[" + std::to_string(i) + "][" + std::to_string(j) + "]";
}

std::string rhs_entry_name(int i) {
  return "b[" + std::to_string(i) + "]";
}

std::string matrix_record_text(int i, int j, double value) {
  char text[MATRIX_RECORD_MAX_LENGTH];
  return {text, put_matrix_record(text, i, j, value)};
}

// A record as a message shows it: without the line feed it starts with.
std::string shown(std::string_view record) {
  return quoted_excerpt(record.substr(record.empty() || record[0] != '\n' ? 0 : 1));
}

bool fail(system_check& result, long line, std::string why) {
  result.fault_line = line;
  result.fault = std::move(why);
  return false;
}

// Reads the value a record holds after `prefix_length` characters, if the rest of it is a number
// in exponent form and nothing else.
bool parse_value(std::string_view record, int prefix_length, double& value) {
  const char* first = record.data() + std::min<std::size_t>(prefix_length, record.size());
  const char* last = record.data() + record.size();
  if (first < last && *first == ' ') ++first;  // "% " puts a blank before a value of + sign
  const auto [stop, error] = std::from_chars(first, last, value, std::chars_format::scientific);
  return error == std::errc() && stop == last;
}

// Whether `record` is the record of M[i][j] as the writer forms it for the value it holds.
bool is_matrix_record(std::string_view record, int i, int j, double& value) {
  if (!parse_value(record, MATRIX_PREFIX_LENGTH, value)) return false;
  char formed[MATRIX_RECORD_MAX_LENGTH];
  return record == std::string_view(formed, put_matrix_record(formed, i, j, value) - formed);
}

bool is_rhs_record(std::string_view record, int i, double& value) {
  if (!parse_value(record, RHS_PREFIX_LENGTH, value)) return false;
  char formed[RHS_RECORD_MAX_LENGTH];
  return record == std::string_view(formed, put_rhs_record(formed, i, value) - formed);
}

// The records after the order, one a line, in file order; each starts at its line feed.
struct record_cursor {
  std::string_view text;
  std::size_t pos;

  bool at_end() const { return pos == text.size(); }
  std::string_view next() {
    const std::size_t end = std::min(text.find('\n', pos + 1), text.size());
    const std::string_view record = text.substr(pos, end - pos);
    pos = end;
    return record;
  }
};

// The first line: the order as "%d" writes it. `end` receives where that line ends.
bool read_order_line(std::string_view text, std::size_t& end, system_check& result) {
  end = std::min(text.find('\n'), text.size());
  const std::string_view line = text.substr(0, end);
  int order = 0;
  const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), order);
  if (error != std::errc() || stop != line.data() + line.size() || std::to_string(order) != line)
    return fail(
        result, ORDER_LINE,
        "expected the order, a whole number as \"%d\" writes it; found " + quoted_excerpt(line));
  result.order = order;
  result.order_read = true;
  return true;
}

// Without options a file is of the default system's kind, whose x follows the rule.
bool is_served(int n, const system_options* chosen, system_check& result) {
  if (chosen != nullptr) {
    const std::string why = options_refusal(n, *chosen);
    return why.empty() || fail(result, ORDER_LINE, why);
  }
  if (has_served_entries(n)) return true;
  return fail(result, ORDER_LINE,
              "the order " + std::to_string(n) + " is not one this program generates: " +
                  order_accepted() + " (with the solution ones or random, from 1 to " +
                  std::to_string(MAX_ORDER) + ": give the options it was written with)");
}

// The common case, side by side: when every record of M has the length of a two-digit exponent,
// row i starts at a known offset, and the rows are read on all threads. Returns false if any
// record is off that length or not as the writer forms it; the reading line by line then finds
// the first.
bool read_matrix_at_once(std::string_view text, std::size_t start, int n, matrix& m) {
  const std::size_t row_bytes = static_cast<std::size_t>(n) * MATRIX_RECORD_LENGTH;
  if (text.size() < start + n * row_bytes) return false;
  std::atomic<int> next_row{0};
  std::atomic<bool> misfit{false};
  run_on_threads(available_cpus(), [&] {
    for (int i = next_row++; i < n && !misfit; i = next_row++)
      for (int j = 0; j < n; ++j) {
        const std::string_view record =
            text.substr(start + i * row_bytes + j * MATRIX_RECORD_LENGTH, MATRIX_RECORD_LENGTH);
        if (!is_matrix_record(record, i, j, m[i][j])) {
          misfit = true;
          break;
        }
      }
  });
  return !misfit;
}

// Reads records of M in file order until one is not as the writer forms it, and returns how many
// were read; `pos` is left at the start of the first one not read.
long read_matrix_by_lines(std::string_view text, std::size_t& pos, int n, matrix& m) {
  record_cursor cursor{text, pos};
  const long count = static_cast<long>(n) * n;
  for (long k = 0; k < count; ++k) {
    const int i = static_cast<int>(k / n), j = static_cast<int>(k % n);
    if (cursor.at_end() || !is_matrix_record(cursor.next(), i, j, m[i][j])) return k;
    pos = cursor.pos;
  }
  return count;
}

long read_matrix(std::string_view text, std::size_t& pos, int n, matrix& m) {
  if (!read_matrix_at_once(text, pos, n, m)) return read_matrix_by_lines(text, pos, n, m);
  pos += static_cast<std::size_t>(n) * n * MATRIX_RECORD_LENGTH;
  return static_cast<long>(n) * n;
}

// What is wrong with M[i][j] given the entries before it in file order, if anything.
std::string matrix_entry_fault(const matrix& m, int n, int i, int j) {
  if (!std::isfinite(m[i][j]))
    return matrix_entry_name(i, j) + " is not a finite number; no entry of A * A^T is";
  if (j < i && !same_bits(m[i][j], m[j][i]))
    return matrix_entry_name(i, j) + " differs from " + matrix_entry_name(j, i) + " on line " +
           std::to_string(matrix_record_line(n, j, i)) + "; M is symmetric bit for bit";
  if (j == i && !(m[i][i] >= 0.0))
    return matrix_entry_name(i, i) + " is negative; no diagonal entry of A * A^T is";
  return {};
}

// Why the record of M[i][j] at `pos` could not be read, showing the record that belongs there as
// far as the entries before it tell it.
std::string matrix_record_fault(std::string_view text, std::size_t pos, int n, int i, int j,
                                const matrix& m) {
  const std::string name = matrix_entry_name(i, j);
  if (pos == text.size()) return "the file ends; expected " + name;
  const std::string_view record = record_cursor{text, pos}.next();
  const std::string found = "; found " + shown(record);
  if (j < i)  // its value is its mirror's, read before it
    return "expected " + name + " as " + shown(matrix_record_text(i, j, m[j][i])) +
           ", the value of " + matrix_entry_name(j, i) + " on line " +
           std::to_string(matrix_record_line(n, j, i)) + found;
  const std::string prefix = matrix_record_text(i, j, 0.0).substr(0, MATRIX_PREFIX_LENGTH);
  double value = 0.0;
  if (record.substr(0, MATRIX_PREFIX_LENGTH) == prefix &&
      parse_value(record, MATRIX_PREFIX_LENGTH, value))
    return "expected " + name + " as " + MATRIX_LAYOUT + " writes the value found, " +
           shown(matrix_record_text(i, j, value)) + found;
  return "expected " + name + " as " + MATRIX_LAYOUT + " writes it, beginning " + shown(prefix) +
         found;
}

// Reads M and finds its first fault in file order: a value no system matrix has, or a record
// that could not be read, whichever comes first.
bool check_matrix(std::string_view text, std::size_t& pos, linear_system& system,
                  system_check& result) {
  const int n = system.order;
  const long read = read_matrix(text, pos, n, system.m);
  for (long k = 0; k < read; ++k) {
    const int i = static_cast<int>(k / n), j = static_cast<int>(k % n);
    if (std::string why = matrix_entry_fault(system.m, n, i, j); !why.empty())
      return fail(result, matrix_record_line(n, i, j), std::move(why));
  }
  if (read == static_cast<long>(n) * n) return true;
  const int i = static_cast<int>(read / n), j = static_cast<int>(read % n);
  return fail(result, matrix_record_line(n, i, j),
              matrix_record_fault(text, pos, n, i, j, system.m));
}

// Why the record of b[i] is not `expected`, the record that belongs there. A file made of other
// options than those given (none: the rule's x) shows it first here.
std::string rhs_record_fault(std::string_view record, int i, const std::string& expected,
                             bool chosen) {
  const std::string name = rhs_entry_name(i);
  double value = 0.0;
  if (!is_rhs_record(record, i, value))
    return "expected " + name + " as " + shown(expected) + "; found " + shown(record);
  if (!std::isfinite(value)) return name + " is not a finite number; the generator writes none";
  const std::string differs = "expected " + shown(expected) + "; found " + shown(record);
  if (chosen) return name + " is not M * x summed in order for the x of these options: " + differs;
  return name + " is not M * x summed in order (" + differs +
         "), so b is not M x for the x of the rule: give the options it was written with";
}

// b must be M * x summed in the generator's order (in single precision, that sum rounded to
// float32), so every record of it is known before it is read, and a finite M can still give an
// infinite sum.
bool check_rhs(std::string_view text, std::size_t& pos, linear_system& system,
               const system_options* chosen, system_check& result) {
  const int n = system.order;
  vector expected;
  form_rhs(system.m, system.x, expected, n);
  if (chosen != nullptr && chosen->precision == precision_kind::single_precision)
    for (int i = 0; i < n; ++i) expected[i] = static_cast<float>(expected[i]);
  record_cursor cursor{text, pos};
  for (int i = 0; i < n; ++i) {
    const long line = rhs_record_line(n, i);
    if (cursor.at_end()) return fail(result, line, "the file ends; expected " + rhs_entry_name(i));
    const std::string_view record = cursor.next();
    char formed[RHS_RECORD_MAX_LENGTH];
    const std::string_view expected_record(formed, put_rhs_record(formed, i, expected[i]) - formed);
    if (record != expected_record || !std::isfinite(expected[i]))
      return fail(result, line,
                  rhs_record_fault(record, i, std::string(expected_record), chosen != nullptr));
    system.b[i] = expected[i];
  }
  pos = cursor.pos;
  return true;
}

// One line feed after the last record is what most editors leave on saving: harmless, but not
// what this build writes.
bool check_end(std::string_view text, std::size_t pos, int n, system_check& result) {
  result.final_line_feed = text.substr(pos) == "\n";
  if (pos == text.size() || result.final_line_feed) return true;
  return fail(
      result, rhs_record_line(n, n),
      "expected the end of the file after " + rhs_entry_name(n - 1) + ", with no line feed");
}

// The sum of a row's magnitudes, in order: the rows' largest is the infinity norm.
double row_magnitude(const double* row, int n) {
  double sum = 0.0;
  for (int j = 0; j < n; ++j) sum += std::fabs(row[j]);
  return sum;
}

double largest_of(const double* values, int n) {
  double largest = 0.0;
  for (int i = 0; i < n; ++i) largest = max_nan_largest(largest, values[i]);
  return largest;
}

double infinity_norm_of_rows(matrix_rows m, int n) {
  double norm = 0.0;
  for (int i = 0; i < n; ++i) norm = max_nan_largest(norm, row_magnitude(m[i], n));
  return norm;
}

double infinity_norm(const double* v, int n) {
  double norm = 0.0;
  for (int i = 0; i < n; ++i) norm = max_nan_largest(norm, std::fabs(v[i]));
  return norm;
}

double one_norm(const double* v, int n) {
  double norm = 0.0;
  for (int i = 0; i < n; ++i) norm += std::fabs(v[i]);
  return norm;
}

void measure_norms(const system_ref& system, system_check& figures, double m_norm) {
  figures.order = system.order;
  figures.m_norm = m_norm;
  figures.b_norm = infinity_norm(system.b, system.order);
}

void measure_norms(const system_ref& system, system_check& figures) {
  measure_norms(system, figures, infinity_norm_of_rows(system.m, system.order));
}

// M = A * A^T is positive semi-definite; a factor A of full rank, as every drawn one is, makes it
// definite. The factorization also gives the condition estimate.
bool check_positive_definite(const system_ref& system, system_check& result) {
  const int n = system.order;
  cholesky_factor factor;
  if (const int k = factor_cholesky(system.m, n, factor); k >= 0)
    return fail(result, matrix_record_line(n, k, k),
                "M is not positive definite: its Cholesky factorization fails at the pivot " +
                    matrix_entry_name(k, k) + "; A * A^T of a drawn A is positive definite");
  result.condition = condition_estimate(factor, result.m_norm);
  return true;
}

// A factor in room that was not zeroed: the draws write every entry whose products are kept, but
// the tiles also read the rows past n in the last panel and drop what they give, so those rows
// are zeroed, clear of whatever the memory held (a NaN or a subnormal costs time, if not bits).
void clear_factor_tail(factor_matrix& a, int n) {
  std::fill_n(a.panels[(n - 1) / PANEL_ROWS][0], MAX_ORDER * PANEL_ROWS, 0.0);
}

// Whether row i of the records from `start` on (i = n: the records of b) is what this build
// writes for m and b, formed again into `formed` and compared where it must lie.
bool row_as_written(std::string_view text, std::size_t start, int n, matrix_rows m, const double* b,
                    int i, char* formed) {
  const std::size_t row_bytes = static_cast<std::size_t>(n) * MATRIX_RECORD_LENGTH;
  char* end = formed;
  for (int j = 0; j < n; ++j)
    end = i < n ? put_matrix_record(end, i, j, m[i][j]) : put_rhs_record(end, j, b[j]);
  const std::string_view row(formed, static_cast<std::size_t>(end - formed));
  return row == text.substr(start + i * row_bytes, row.size());
}

// Whether `text`, from `start` on, has the length of the records this build writes for order n.
// A record off its usual length shifts the rest, so a file of another length differs somewhere.
bool has_written_length(std::string_view text, std::size_t start, int n) {
  const auto count = static_cast<std::size_t>(n);
  return text.size() == start + count * count * MATRIX_RECORD_LENGTH + count * RHS_RECORD_LENGTH;
}

// Whether `text`, from `start` on, is byte for byte the records this build writes for `rebuilt`:
// each row of M, then b, compared on all threads, up to the first that differs; where one does,
// the whole check then judges the file. Each row that is the file's goes on to `m_out`'s row, of
// leading dimension n, where one is given.
bool written_by_this_build(std::string_view text, std::size_t start, const linear_system& rebuilt,
                           double* m_out = nullptr) {
  const int n = rebuilt.order;
  if (!has_written_length(text, start, n)) return false;
  std::atomic<int> next_row{0};
  std::atomic<bool> differs{false};
  run_on_threads(available_cpus(), [&] {
    char formed[MAX_ORDER * MATRIX_RECORD_MAX_LENGTH];
    for (int i = next_row++; i <= n && !differs; i = next_row++) {
      if (!row_as_written(text, start, n, rebuilt.m, rebuilt.b, i, formed)) differs = true;
      if (m_out != nullptr && i < n)
        std::copy(rebuilt.m[i], rebuilt.m[i] + n, m_out + static_cast<std::size_t>(i) * n);
    }
  });
  return !differs;
}

// M's rows into `m_out`, of leading dimension n, on all threads.
void copy_rows(const linear_system& system, double* m_out) {
  const int n = system.order;
  std::atomic<int> next_row{0};
  run_on_threads(available_cpus(), [&] {
    for (int i = next_row++; i < n; i = next_row++)
      std::copy(system.m[i], system.m[i] + n, m_out + static_cast<std::size_t>(i) * n);
  });
}

// The same for the default system of order n while it is built into a, m, x and b: rows are
// claimed in file order, and a thread whose row is not final yet builds meanwhile, so the
// comparison runs beside the Gram product instead of after it. Where a row differs, the rest is
// neither compared nor necessarily built.
bool built_as_written(std::string_view text, std::size_t start, int n, factor_matrix& a, matrix& m,
                      vector& x, vector& b) {
  if (!has_written_length(text, start, n)) return false;
  clear_factor_tail(a, n);
  const int threads = available_cpus();
  system_builder builder(a, m, x, b, n, threads);
  std::atomic<int> next_row{0};
  std::atomic<bool> differs{false};
  run_on_threads(threads, [&] {
    char formed[MAX_ORDER * MATRIX_RECORD_MAX_LENGTH];
    for (int i = next_row++; i <= n && !differs; i = next_row++) {
      // b's records need every row.
      const int rows = std::min(i + 1, n);
      while (builder.rows_final().load() < rows && builder.run_one_task()) {
      }
      builder.rows_final().wait_at_least(rows);
      if (!row_as_written(text, start, n, m, b, i, formed)) differs = true;
    }
  });
  return !differs;
}

// Whether the bytes up to `last` are in, waiting for them until none will come; the waiting
// thread builds meanwhile while there is something to build.
bool bytes_in(const input_progress& progress, std::size_t last, system_builder& builder) {
  while (progress.count.load() < last) {
    if (progress.ended.load()) return progress.count.load() >= last;
    if (!builder.run_one_task()) std::this_thread::yield();
  }
  return true;
}

// Whether row i (i = n: b), whose rows are final, has arrived as this build writes it.
bool row_arrived_as_written(const input_progress& progress, std::size_t start, int n,
                            const linear_system& system, int i, system_builder& builder,
                            char* formed) {
  const std::size_t row_bytes = static_cast<std::size_t>(n) * MATRIX_RECORD_LENGTH;
  const std::size_t first = start + i * row_bytes;
  const std::size_t length = i < n ? row_bytes : static_cast<std::size_t>(n) * RHS_RECORD_LENGTH;
  if (!bytes_in(progress, first + length, builder)) return false;
  return row_as_written({progress.room.load(), first + length}, start, n, system.m, system.b, i,
                        formed);
}

// Row i of M, found to be the file's, on to `m_out` (of leading dimension n) where there is one:
// the sum of its magnitudes.
double row_found(const double* row, int n, int i, double* m_out) {
  if (m_out != nullptr) std::copy(row, row + n, m_out + static_cast<std::size_t>(i) * n);
  return row_magnitude(row, n);
}

// Whether `prebuilt` is the default system of order n, and the file is judged as one.
bool is_prebuilt(const linear_system* prebuilt, const system_options* chosen, int n) {
  return prebuilt != nullptr && chosen == nullptr && prebuilt->order == n;
}

// Where the options asked for a failure on purpose, an M that is not positive definite is what
// was asked: the file is valid, with no kappa_1.
bool asked_for_failure(const system_options* chosen) {
  return chosen != nullptr && chosen->failure != failure_kind::none;
}

bool definite_or_as_asked(const system_ref& system, const system_options* chosen,
                          system_check& result) {
  if (check_positive_definite(system, result)) return true;
  if (!asked_for_failure(chosen)) return false;
  result.fault.clear();
  result.fault_line = 0;
  result.not_positive_definite_as_asked = true;
  return true;
}

// The system of a file that is this build's: the rebuilt one, whose M is known positive definite
// unless a failure was asked for; M's infinity norm is `m_norm`, found as the rows were.
system_check this_builds_system(const system_ref& system, const check_options& options,
                                system_check result, double m_norm) {
  measure_norms(system, result, m_norm);
  // The file is proved to be the very system asked for: a failure on purpose is reported as
  // asked whatever the factorization finds, since rounding may let it through a zero or a
  // slightly negative eigenvalue.
  if (asked_for_failure(options.system))
    result.not_positive_definite_as_asked = true;
  else if (options.estimate_condition && !check_positive_definite(system, result))
    return result;
  result.same_as_this_build = result.valid = true;
  return result;
}

// The same, M's norm measured.
system_check this_builds_system(const system_ref& system, const check_options& options,
                                const system_check& result) {
  return this_builds_system(system, options, result, infinity_norm_of_rows(system.m, system.order));
}

system_check this_builds_system(const linear_system& rebuilt, linear_system& system,
                                const check_options& options, const system_check& result) {
  const int n = rebuilt.order;
  for (int i = 0; i < n; ++i) std::copy(rebuilt.m[i], rebuilt.m[i] + n, system.m[i]);
  std::copy(rebuilt.x, rebuilt.x + n, system.x);
  std::copy(rebuilt.b, rebuilt.b + n, system.b);
  return this_builds_system(system, options, result);
}

void compare_with_this_build(const linear_system& system, const linear_system& rebuilt,
                             system_check& result) {
  const int n = system.order;
  result.same_as_this_build = true;
  for (int i = 0; i < n && result.same_as_this_build; ++i)
    for (int j = 0; j < n; ++j)
      if (!same_bits(system.m[i][j], rebuilt.m[i][j])) {
        result.same_as_this_build = false;
        result.first_difference_line = matrix_record_line(n, i, j);
        break;
      }
  for (int i = 0; i < n && result.same_as_this_build; ++i)
    if (!same_bits(system.b[i], rebuilt.b[i])) {
      result.same_as_this_build = false;
      result.first_difference_line = rhs_record_line(n, i);
    }
}

}  // namespace

system_check check_system_text(std::string_view text, linear_system& system,
                               const check_options& options, const built_ahead* ahead) {
  const linear_system* const prebuilt = ahead != nullptr ? &ahead->system : nullptr;
  system_check result;
  const system_options* const chosen =
      options.system != nullptr && !is_default(*options.system) ? options.system : nullptr;
  if (chosen != nullptr) result.roundoff = unit_roundoff(*chosen);
  std::size_t pos = 0;
  if (!read_order_line(text, pos, result)) return result;
  const int n = result.order;
  system.order = n;
  if (n <= 0) {
    // This build writes the order alone, and nothing after it.
    if (pos != text.size())
      fail(result, ORDER_LINE + 1,
           "expected the end of the file: an order of 0 or less stands alone");
    result.valid = result.same_as_this_build = pos == text.size();
    return result;
  }
  if (!is_served(n, chosen, result)) return result;
  std::unique_ptr<working_set> own;
  if (chosen != nullptr) {
    own = std::make_unique<working_set>();
    build_system_of_options(*own, n, *chosen);
  } else if (!is_prebuilt(prebuilt, chosen, n)) {
    // The default system writes every entry it reads but the factor's last rows: zeroing all its
    // megabytes first would cost as much as the build.
    own = std::make_unique_for_overwrite<working_set>();
    clear_factor_tail(own->a, n);
    build_test_system(*own, n);
  }
  const linear_system& rebuilt = own != nullptr ? own->system : *prebuilt;
  if (written_by_this_build(text, pos, rebuilt))
    return this_builds_system(rebuilt, system, options, result);
  if (!check_matrix(text, pos, system, result)) return result;
  std::copy(rebuilt.x, rebuilt.x + n, system.x);
  if (!check_rhs(text, pos, system, chosen, result) || !check_end(text, pos, n, result))
    return result;
  measure_norms(system, result);
  if (!definite_or_as_asked(system, chosen, result)) return result;
  compare_with_this_build(system, rebuilt, result);
  // The line feed is the difference shown only where every record is this build's.
  result.final_line_feed = result.final_line_feed && result.same_as_this_build;
  if (result.final_line_feed) {
    result.same_as_this_build = false;
    result.first_difference_line = rhs_record_line(n, n);
  }
  if (options.strict && !result.same_as_this_build) {
    fail(result, result.first_difference_line,
         "not what this build writes for the order " + std::to_string(n) +
             (result.final_line_feed ? ": a line feed after the last record" : "") +
             ", and the check is strict");
    return result;
  }
  result.valid = true;
  return result;
}

bool built_as_arriving(int n, working_set& ws, input_progress& progress,
                       const std::function<void()>& read, rows_found& found) {
  const int threads = threads_for_order(n, 0);
  clear_factor_tail(ws.a, n);
  system_builder builder(ws, n, threads);
  char order[ORDER_RECORD_MAX_LENGTH];
  const std::string_view order_record(order, static_cast<std::size_t>(put_order_record(order, n)));
  // The first thread to come reads: the calling thread comes only once it has woken every
  // helper, which took it 0.2 ms of the 1.5 the read takes on 15 CPUs.
  std::atomic<bool> reading{false};
  std::atomic<int> next_row{0};
  std::atomic<bool> differs{false};
  // Each row's sum of magnitudes, taken by the thread that found it, beside the copy: no pass
  // over M is left for after the read.
  vector magnitudes;
  run_on_threads(threads, [&] {
    if (!reading.exchange(true)) {
      read();
      progress.ended.store(true);
    }
    char formed[MAX_ORDER * MATRIX_RECORD_MAX_LENGTH];
    for (int i = next_row++; i <= n && !differs; i = next_row++) {
      // b's records need every row; the first row's claimer looks at the order's record too.
      const int rows = std::min(i + 1, n);
      while (builder.rows_final().load() < rows && builder.run_one_task()) {
      }
      builder.rows_final().wait_at_least(rows);
      if ((i == 0 &&
           (!bytes_in(progress, order_record.size(), builder) ||
            std::string_view(progress.room.load(), order_record.size()) != order_record)) ||
          !row_arrived_as_written(progress, order_record.size(), n, ws.system, i, builder, formed))
        differs = true;
      else if (i < n)
        magnitudes[i] = row_found(ws.system.m[i], n, i, found.m);
    }
    while (builder.run_one_task()) {
    }
  });
  if (differs || progress.count.load() != static_cast<std::size_t>(system_file_length(n)))
    return false;
  found.m_norm = largest_of(magnitudes, n);
  return true;
}

std::optional<system_check> check_as_this_builds(std::string_view text, double* m, double* x,
                                                 double* b, const check_options& options,
                                                 const built_ahead* ahead) {
  const linear_system* const prebuilt = ahead != nullptr ? &ahead->system : nullptr;
  if (options.system != nullptr && !is_default(*options.system)) return std::nullopt;
  system_check result;
  std::size_t pos = 0;
  if (!read_order_line(text, pos, result)) return std::nullopt;
  const int n = result.order;
  if (is_prebuilt(prebuilt, nullptr, n)) {
    if (!ahead->is_the_text && !written_by_this_build(text, pos, *prebuilt, m)) return std::nullopt;
    std::copy(prebuilt->x, prebuilt->x + n, x);
    std::copy(prebuilt->b, prebuilt->b + n, b);
    if (ahead->is_the_text) {
      if (m != ahead->m_rows) copy_rows(*prebuilt, m);
      return this_builds_system(system_ref(n, m, x, b), options, result, ahead->m_norm);
    }
  } else if (n == MAX_ORDER) {
    // At full capacity the buffers have the stages' own layout, so the system is built in them.
    const auto a = std::make_unique_for_overwrite<factor_matrix>();
    if (!built_as_written(text, pos, n, *a, *reinterpret_cast<matrix*>(m),
                          *reinterpret_cast<vector*>(x), *reinterpret_cast<vector*>(b)))
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  return this_builds_system(system_ref(n, m, x, b), options, result);
}

bool measure_system(const system_ref& system, system_check& figures) {
  measure_norms(system, figures);
  return check_positive_definite(system, figures);
}

std::string parse_solution(std::string_view text, int n, vector& x_hat) {
  // The first 2n numbers are kept; counting goes on, to say how many there are.
  double kept[2 * MAX_ORDER];
  long count = 0;
  long line = 1;
  std::size_t line_start = 0;
  for (std::size_t pos = text.find_first_not_of(SPACES); pos != std::string_view::npos;
       pos = text.find_first_not_of(SPACES, pos), ++count) {
    for (std::size_t feed = text.find('\n', line_start); feed < pos;
         feed = text.find('\n', line_start))
      ++line, line_start = feed + 1;
    const std::size_t end = std::min(text.find_first_of(SPACES, pos), text.size());
    const std::string token(text.substr(pos, end - pos));
    pos = end;
    // strtod stops at a NUL like at any other byte that is not part of the number.
    char* stop = nullptr;
    const double value = std::strtod(token.c_str(), &stop);
    if (stop != token.c_str() + token.size())
      return "line " + std::to_string(line) + ": value " + std::to_string(count + 1) + ", " +
             quoted_excerpt(token) + ", is not a number";
    if (count < 2L * n) kept[count] = value;
  }
  if (count == n) {
    std::copy(kept, kept + n, x_hat);
    return {};
  }
  if (count == 2L * n) {
    for (int i = 0; i < n; ++i) {
      if (kept[2 * i] != i)
        return "line " + std::to_string(i + 1) + " should begin with its index " +
               std::to_string(i);
      x_hat[i] = kept[2 * i + 1];
    }
    return {};
  }
  return "it holds " + std::to_string(count) + (count == 1 ? " number" : " numbers") +
         "; for the order " + std::to_string(n) + " it should hold " + std::to_string(n) +
         " values or " + std::to_string(n) + " lines \"i value\"";
}

namespace {

// |x^ - x| and |M x^ - b|, a value a component.
void absolute_errors(const system_ref& system, const double* x_hat, double* error,
                     double* residual) {
  const int n = system.order;
  for (int i = 0; i < n; ++i) error[i] = std::fabs(x_hat[i] - system.x[i]);
  form_rhs(system.m, x_hat, residual, n);
  for (int i = 0; i < n; ++i) residual[i] = std::fabs(residual[i] - system.b[i]);
}

double residual_scale(const system_ref& system, const system_check& check, const double* x_hat) {
  const int n = system.order;
  return check.roundoff * (check.m_norm * infinity_norm(x_hat, n) + check.b_norm) * n;
}

int first_non_finite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return i;
  return -1;
}

bool whole_numbers(const double* v, int n) {
  return std::all_of(
      v, v + n, [](double value) { return std::isfinite(value) && std::trunc(value) == value; });
}

}  // namespace

score score_answer(const system_ref& system, const system_check& check, const double* x_hat) {
  const int n = system.order;
  vector error, residual;
  absolute_errors(system, x_hat, error, residual);
  const double largest_error = infinity_norm(error, n);
  const double scaled = infinity_norm(residual, n) / residual_scale(system, check, x_hat);
  const double ratio =
      one_norm(error, n) / (one_norm(system.x, n) * check.condition * check.roundoff);
  // NaN anywhere fails: the comparisons below are false for it.
  const bool ratio_below = ratio < FORWARD_ERROR_THRESHOLD;
  return {largest_error,
          largest_error / infinity_norm(system.x, n),
          scaled,
          ratio,
          scaled < RESIDUAL_THRESHOLD,
          ratio_below,
          first_non_finite(x_hat, n),
          !ratio_below || forward_error_can_fail(check.condition),
          whole_numbers(system.x, n) && whole_numbers(x_hat, n)};
}

void spread_of_solution(const system_ref& system, const system_check& check, const double* x_hat,
                        double* errors, double* residuals) {
  const int n = system.order;
  absolute_errors(system, x_hat, errors, residuals);
  const double x_norm = infinity_norm(system.x, n);
  const double scale = residual_scale(system, check, x_hat);
  for (int i = 0; i < n; ++i) {
    errors[i] /= x_norm;
    residuals[i] /= scale;
  }
}

void cholesky_solution(const system_ref& system, double* x) {
  cholesky_factor factor;
  factor_cholesky(system.m, system.order, factor);
  cholesky_solve(factor, system.b, x);
}

}  // namespace gen_test_system::detail
