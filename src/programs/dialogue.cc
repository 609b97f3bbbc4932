#include "dialogue.h"

#include <climits>

#include "quoting.h"
#include "test_system.h"

namespace gen_test_system::detail {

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

std::string refused_order(std::string_view typed) {
  return quoted_excerpt(typed) + " is refused: " + order_accepted();
}

// An optional sign and decimal digits, from `c` on, each further character taken from `next`;
// `c` is left at the first character after them. True, with `order` set, when there were digits
// and their value is served. The magnitude of INT_MIN is one more than INT_MAX; checking before
// each step keeps even a megabyte of digits from overflowing.
template <typename next_character>
bool scan_order(int& c, next_character next, int& order) {
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = next();
  if (!is_digit(c)) return false;
  const long long limit = negative ? -static_cast<long long>(INT_MIN) : INT_MAX;
  long long magnitude = 0;
  for (; is_digit(c); c = next()) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) return false;
  }
  const long long value = negative ? -magnitude : magnitude;
  if (!served(value)) return false;
  order = static_cast<int>(value);
  return true;
}

// The characters of one word of an answer, of which the first few are kept for a message.
class typed_word {
 public:
  explicit typed_word(std::FILE* in, int first) : in_(in) { keep(first); }
  int next() {
    const int c = std::getc(in_);
    if (c != EOF && !is_space(c)) keep(c);
    return c;
  }
  // The rest of the word, as far as a message shows it; the input past that stays unread.
  const std::string& to_show(int c) {
    while (c != EOF && !is_space(c) && typed_.size() <= EXCERPT_LENGTH) c = next();
    return typed_;
  }

 private:
  void keep(int c) {
    if (typed_.size() <= EXCERPT_LENGTH) typed_ += static_cast<char>(c);
  }
  std::FILE* in_;
  std::string typed_;
};

bool ends_line(int c) {
  return c == EOF || c == '\n';
}

}  // namespace

std::string read_order_answer(std::FILE* in, int& order) {
  int c = skip_space(in);
  if (c == EOF) return "end of input before the order; " + order_accepted();
  typed_word word(in, c);
  int value = 0;
  if (scan_order(
          c, [&word] { return word.next(); }, value) &&
      (c == EOF || is_space(c))) {
    if (c != EOF) std::ungetc(c, in);
    order = value;
    return {};
  }
  return refused_order(word.to_show(c));
}

std::string read_name_answer(std::FILE* in, char* name, std::size_t capacity) {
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
  name[length] = '\0';
  while (!ends_line(c) && is_space(c)) c = std::getc(in);
  if (!ends_line(c)) {
    // "%s" would take the first word and drop the rest: a file the user did not name.
    typed_word word(in, c);
    return "the output file name " + quoted_excerpt(name) + " is followed by " +
           quoted_excerpt(word.to_show(c)) +
           " on its line, but a name ends at the first blank; the command line takes a name "
           "with blanks: gen_test_system ORDER FILE";
  }
  if (c != EOF) std::ungetc(c, in);
  return {};
}

std::string parse_order_operand(const char* text, int& order) {
  const char* at = text;
  const auto next = [&at] { return *at == '\0' ? EOF : static_cast<unsigned char>(*at++); };
  int c = next();
  int value = 0;
  if (!scan_order(c, next, value) || c != EOF) return refused_order(text);
  order = value;
  return {};
}

}  // namespace gen_test_system::detail
