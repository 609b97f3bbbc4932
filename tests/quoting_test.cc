// The quoting of what the user typed in a message: a terminal is never sent a byte it would act
// on, and an excerpt is never cut inside a letter.
#include "quoting.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace gen_test_system::detail;

namespace {

// What a terminal would act on is escaped byte by byte; well-formed UTF-8 letters stay readable.
TEST(quoting, EscapesWhatATerminalWouldActOn) {
  const std::pair<std::string, std::string> cases[] = {
      {"a b", "'a b'"},
      {"it's", "'it\\'s'"},
      {"\t\r\n\x1b\x7f\\", "'\\t\\r\\n\\x1b\\x7f\\\\'"},
      {std::string("\0", 1), "'\\x00'"},
      {"\xc3\xa9t\xc3\xa9", "'\xc3\xa9t\xc3\xa9'"},  // U+00E9
      {"\xc2\xa0", "'\xc2\xa0'"},                    // U+00A0, past the C1 block
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "'\xe2\x82\xac \xf0\x9f\x98\x80'"},  // U+20AC, U+1F600
      {"\x9b"
       "31mred",
       "'\\x9b31mred'"},  // the 8-bit CSI
      {"\xc2\x9b"
       "31m",
       "'\\xc2\\x9b31m'"},                             // U+009B
      {"\xc2\x80\xc2\x9f", "'\\xc2\\x80\\xc2\\x9f'"},  // U+0080 and U+009F
      {"\xc3", "'\\xc3'"},                             // cut short
      {"\xc3(", "'\\xc3('"},                           // no continuation
      {"\xc0\xaf", "'\\xc0\\xaf'"},                    // overlong '/'
      {"\xe0\x80\x80", "'\\xe0\\x80\\x80'"},           // overlong NUL
      {"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},           // a surrogate
      {"\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},  // above U+10FFFF
      {"\xff\xfe", "'\\xff\\xfe'"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(in_quotes(text), shown) << shown;
  EXPECT_EQ(in_quotes(std::string("\0", 1), '"'), "\"\\x00\"");
}

// An excerpt ends at the start of a character, never inside a UTF-8 letter.
TEST(quoting, ExcerptIsCutBetweenCharacters) {
  const std::string letters = std::string(EXCERPT_LENGTH - 1, 'a') + "\xc3\xa9\xc3\xa9";
  EXPECT_EQ(quoted_excerpt(letters), "\"" + letters.substr(0, EXCERPT_LENGTH - 1) + "\"...");
  const std::string raw = std::string(EXCERPT_LENGTH - 1, 'a') + "\x9b\x9b";
  EXPECT_EQ(quoted_excerpt(raw), "\"" + raw.substr(0, EXCERPT_LENGTH - 1) + "\\x9b\"...");
}

}  // namespace
