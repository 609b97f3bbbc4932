// A valid record is exactly the text the writer forms for the value it parses to: "% .20e" gives
// back every double, so parsing a record and forming it again reproduces it byte for byte, and
// any other spelling, index, blank or line end differs. The check reads the file in one pass, in
// file order, so that the fault it reports is the first line that shows one.
#include "system_check.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "parallel.h"
#include "system_file.h"

namespace {

// Scaled residuals below this pass, as in HPL's check.
constexpr double RESIDUAL_THRESHOLD = 16.0;
constexpr double EPSILON = 0x1p-53;

constexpr const char* MATRIX_LAYOUT = "\"%3d %3d % .20e\"";
constexpr const char* RHS_LAYOUT = "\"%3d % .20e\"";
constexpr const char* SPACES = " \t\n\v\f\r";

// The larger of two magnitudes, where NaN counts as the largest: a NaN must not pass for zero.
double worse(double a, double b) {
  return b > a || std::isnan(b) ? b : a;
}

// Text from the file, cut short: a line may be a megabyte long.
constexpr std::size_t SHOWN_LENGTH = 60;
std::string quoted(std::string_view text) {
  if (text.size() > SHOWN_LENGTH) return "\"" + std::string(text.substr(0, SHOWN_LENGTH)) + "...\"";
  return "\"" + std::string(text) + "\"";
}

std::string entry_name(char vector_or_matrix, int i, int j) {
  return vector_or_matrix == 'b' ? "b[" + std::to_string(i) + "]"
                                 : "M[" + std::to_string(i) + "][" + std::to_string(j) + "]";
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Whether `record` is the text `put` forms for the value it holds after `prefix_length`
// characters; `expected` receives that text when the value can be read at all.
template <typename Put>
bool is_canonical(std::string_view record, int prefix_length, Put put, double& value,
                  std::string_view& expected, char* scratch) {
  const char* first = record.data() + std::min<std::size_t>(prefix_length, record.size());
  const char* last = record.data() + record.size();
  if (first < last && *first == ' ') ++first;  // "% " puts a blank before a value of + sign
  const auto [stop, error] = std::from_chars(first, last, value, std::chars_format::scientific);
  if (error != std::errc() || stop != last) return false;
  expected = std::string_view(scratch, put(scratch, value) - scratch);
  return record == expected;
}

// Reads the records after the order, one per line, in file order.
struct record_reader {
  std::string_view text;
  std::size_t pos;
  long line;  // the line of the record read last
  system_check& result;

  bool fail(const std::string& why) {
    result.fault_line = line;
    result.fault = why;
    return false;
  }

  // The next record, in `layout`, whose value starts after `prefix_length` characters; `put` forms
  // the text a value must have there. Names are formed only for a message, so that no record
  // costs an allocation.
  template <typename Name, typename Put>
  bool next(double& value, int prefix_length, Name what, const char* layout, Put put) {
    ++line;
    if (pos == text.size()) return fail("the file ends; expected " + what());
    const std::size_t end = std::min(text.find('\n', pos + 1), text.size());
    const std::string_view record = text.substr(pos, end - pos);
    pos = end;
    char scratch[MATRIX_RECORD_MAX_LENGTH];
    std::string_view expected;
    if (is_canonical(record, prefix_length, put, value, expected, scratch)) return true;
    if (expected.empty())
      return fail("expected " + what() + " as " + layout + " writes it; found " +
                  quoted(record.substr(1)));
    return fail("expected " + what() + " as " + quoted(expected.substr(1)) + "; found " +
                quoted(record.substr(1)));
  }
};

constexpr int MATRIX_PREFIX = 1 + 2 * (INDEX_WIDTH + 1);
constexpr int RHS_PREFIX = 1 + INDEX_WIDTH + 1;

// The common case, side by side: when every record of M has the length of a two-digit exponent,
// row i starts at a known offset, and the rows are read on all threads. Returns false at the first
// record that is off that length or not canonical; the pass in file order then names the fault.
bool read_matrix_rows_at_once(std::string_view text, std::size_t start, int n, matrix& m) {
  const std::size_t row_bytes = static_cast<std::size_t>(n) * MATRIX_RECORD_LENGTH;
  if (text.size() < start + n * row_bytes) return false;
  std::atomic<int> next_row{0};
  std::atomic<bool> misfit{false};
  run_on_threads(available_cpus(), [&] {
    char scratch[MATRIX_RECORD_MAX_LENGTH];
    std::string_view expected;
    for (int i = next_row++; i < n && !misfit; i = next_row++)
      for (int j = 0; j < n; ++j) {
        const std::string_view record =
            text.substr(start + i * row_bytes + j * MATRIX_RECORD_LENGTH, MATRIX_RECORD_LENGTH);
        auto put = [&](char* out, double value) { return put_matrix_record(out, i, j, value); };
        if (!is_canonical(record, MATRIX_PREFIX, put, m[i][j], expected, scratch)) {
          misfit = true;
          break;
        }
      }
  });
  return !misfit;
}

// Lines count from 1: the order, then M row by row, then b.
long matrix_line(int n, int i, int j) {
  return 2 + static_cast<long>(i) * n + j;
}
long rhs_line(int n, int i) {
  return 2 + static_cast<long>(n) * n + i;
}

// What is wrong with M[i][j] given the entries before it in file order, if anything.
std::string matrix_fault(const matrix& m, int n, int i, int j) {
  if (j < i && !same_bits(m[i][j], m[j][i]))
    return entry_name('M', i, j) + " differs from " + entry_name('M', j, i) + " on line " +
           std::to_string(matrix_line(n, j, i)) + "; M is symmetric bit for bit";
  if (j == i && !(m[i][i] >= 0.0))
    return entry_name('M', i, i) + " is negative; no diagonal entry of A * A^T is";
  return {};
}

bool read_order(std::string_view text, system_check& result, std::size_t& end) {
  end = std::min(text.find('\n'), text.size());
  const std::string_view line = text.substr(0, end);
  int order = 0;
  const auto [stop, error] = std::from_chars(line.data(), line.data() + line.size(), order);
  if (error != std::errc() || stop != line.data() + line.size() || std::to_string(order) != line) {
    result.fault_line = 1;
    result.fault = "expected the order, a whole number as \"%d\" writes it; found " + quoted(line);
    return false;
  }
  result.order = order;
  result.order_read = true;
  return true;
}

double infinity_norm_of_rows(const matrix& m, int n) {
  double norm = 0.0;
  for (int i = 0; i < n; ++i) {
    double row = 0.0;
    for (int j = 0; j < n; ++j) row += std::fabs(m[i][j]);
    norm = worse(norm, row);
  }
  return norm;
}

double infinity_norm(const vector& v, int n) {
  double norm = 0.0;
  for (int i = 0; i < n; ++i) norm = worse(norm, std::fabs(v[i]));
  return norm;
}

void compare_with_this_build(const working_set& file, working_set& rebuilt, system_check& result) {
  const int n = result.order;
  build_test_system(rebuilt, n);
  result.same_as_this_build = true;
  for (int i = 0; i < n && result.same_as_this_build; ++i)
    for (int j = 0; j < n; ++j)
      if (!same_bits(file.m[i][j], rebuilt.m[i][j])) {
        result.same_as_this_build = false;
        result.first_difference_line = matrix_line(n, i, j);
        break;
      }
  for (int i = 0; i < n && result.same_as_this_build; ++i)
    if (!same_bits(file.b[i], rebuilt.b[i])) {
      result.same_as_this_build = false;
      result.first_difference_line = rhs_line(n, i);
    }
}

}  // namespace

system_check check_system_text(std::string_view text, working_set& file, working_set& rebuilt) {
  system_check result;
  std::size_t pos = 0;
  if (!read_order(text, result, pos)) return result;
  const int n = result.order;
  if (n <= 0) {
    result.valid = pos == text.size();
    if (!result.valid) {
      result.fault_line = 2;
      result.fault = "expected the end of the file: an order of 0 or less stands alone";
    }
    return result;
  }
  if (n < MIN_ORDER || n > MAX_ORDER) {
    result.fault_line = 1;
    result.fault = "the order " + std::to_string(n) +
                   " is not one this program generates (100 to 700, or 0 or less)";
    return result;
  }
  record_reader reader{text, pos, 1, result};
  const bool at_once = read_matrix_rows_at_once(text, pos, n, file.m);
  if (at_once) {
    reader.pos = pos + static_cast<std::size_t>(n) * n * MATRIX_RECORD_LENGTH;
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (!at_once &&
          !reader.next(
              file.m[i][j], MATRIX_PREFIX, [&] { return entry_name('M', i, j); }, MATRIX_LAYOUT,
              [&](char* out, double value) { return put_matrix_record(out, i, j, value); }))
        return result;
      if (at_once) reader.line = matrix_line(n, i, j);
      if (std::string why = matrix_fault(file.m, n, i, j); !why.empty()) {
        reader.fail(why);
        return result;
      }
    }
  fill_solution(file.x, n);
  vector expected_b;
  form_rhs(file.m, file.x, expected_b, n);
  for (int i = 0; i < n; ++i) {
    if (!reader.next(
            file.b[i], RHS_PREFIX, [&] { return entry_name('b', i, 0); }, RHS_LAYOUT,
            [&](char* out, double value) { return put_rhs_record(out, i, value); }))
      return result;
    if (!same_bits(file.b[i], expected_b[i])) {
      char formed[RHS_RECORD_MAX_LENGTH];
      const char* end = put_rhs_record(formed, i, expected_b[i]);
      reader.fail(entry_name('b', i, 0) + " is not M * x summed in order: expected " +
                  quoted(std::string_view(formed + 1, end - formed - 1)));
      return result;
    }
  }
  if (reader.pos != text.size()) {
    ++reader.line;
    reader.fail("expected the end of the file after b[" + std::to_string(n - 1) +
                "], with no line feed");
    return result;
  }
  result.valid = true;
  result.m_norm = infinity_norm_of_rows(file.m, n);
  result.b_norm = infinity_norm(file.b, n);
  compare_with_this_build(file, rebuilt, result);
  return result;
}

std::string read_solution(std::string_view text, int n, vector& x_hat) {
  // The first 2n numbers are kept; counting goes on, to say how many there are.
  double kept[2 * MAX_ORDER];
  long count = 0;
  for (std::size_t pos = text.find_first_not_of(SPACES); pos != std::string_view::npos;
       pos = text.find_first_not_of(SPACES, pos), ++count) {
    const std::size_t end = std::min(text.find_first_of(SPACES, pos), text.size());
    const std::string token(text.substr(pos, end - pos));
    pos = end;
    char* stop = nullptr;
    const double value = std::strtod(token.c_str(), &stop);
    if (*stop != '\0')
      return "value " + std::to_string(count + 1) + ", " + quoted(token) + ", is not a number";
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
  return "it holds " + std::to_string(count) + " numbers; for the order " + std::to_string(n) +
         " it should hold " + std::to_string(n) + " values or " + std::to_string(n) +
         " lines \"i value\"";
}

solution_score score_solution(const working_set& file, const system_check& check,
                              const vector& x_hat) {
  const int n = check.order;
  double max_error = 0.0;
  for (int i = 0; i < n; ++i) max_error = worse(max_error, std::fabs(x_hat[i] - file.x[i]));
  vector m_x_hat;
  form_rhs(file.m, x_hat, m_x_hat, n);
  double residual = 0.0;
  for (int i = 0; i < n; ++i) residual = worse(residual, std::fabs(m_x_hat[i] - file.b[i]));
  const double scale = EPSILON * (check.m_norm * infinity_norm(x_hat, n) + check.b_norm) * n;
  const double scaled = residual / scale;
  // NaN anywhere fails: the comparison below is false for it.
  return {max_error, max_error / infinity_norm(file.x, n), scaled, scaled < RESIDUAL_THRESHOLD};
}
