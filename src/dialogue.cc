#include "dialogue.h"

#include <climits>

#include "test_system.h"

namespace {

// The white-space characters of the C locale, which is the one the program runs in.
bool is_space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int skip_space(std::FILE* in) {
  int c = std::getc(in);
  while (is_space(c)) c = std::getc(in);
  return c;
}

const std::string ORDER_ACCEPTED =
    "the order must be a whole number from 100 to 700, or 0 or less for a file with only the order";

}  // namespace

std::string read_order(std::FILE* in, int& order) {
  int c = skip_space(in);
  if (c == EOF) return "end of input before the order; " + ORDER_ACCEPTED;
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = std::getc(in);
  if (!is_digit(c)) return "the order is not a number; " + ORDER_ACCEPTED;
  // The magnitude of INT_MIN is one more than INT_MAX; checking before each step keeps even a
  // megabyte of digits from overflowing.
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  for (; is_digit(c); c = std::getc(in)) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return "the order is out of range; " + ORDER_ACCEPTED;
  }
  if (c != EOF) std::ungetc(c, in);
  const long long value = negative ? -magnitude : magnitude;
  if (value > MAX_ORDER || (value > 0 && value < MIN_ORDER))
    return "the order " + std::to_string(value) + " is not served; " + ORDER_ACCEPTED;
  order = static_cast<int>(value);
  return {};
}

std::string read_name(std::FILE* in, char* name, std::size_t capacity) {
  int c = skip_space(in);
  if (c == EOF) return "end of input before the output file name";
  std::size_t length = 0;
  for (; c != EOF && !is_space(c); c = std::getc(in)) {
    // The name would end there for the system, and another file would be written.
    if (c == '\0') return "the output file name contains a NUL byte";
    if (length + 1 == capacity)
      return "the output file name is longer than " + std::to_string(capacity - 1) + " characters";
    name[length++] = static_cast<char>(c);
  }
  if (c != EOF) std::ungetc(c, in);
  name[length] = '\0';
  return {};
}
