// Reading the answers: what "%d" and "%s" accept, and what is refused instead of being taken in
// part (a file the user did not ask for) or left undefined.
#include "dialogue.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "quoting.h"

using namespace gen_test_system::detail;

namespace {

// Feeds typed text to the functions that read the order and the output file name, and checks three
// things: the message returned, which is empty when the answer is accepted, the value stored, and
// what is left unread in the stream. The text is wrapped as a C stream that reads straight from
// the caller's string, so the string must outlive the stream and stay unchanged; the tests declare
// it first for that reason. Orders given as a command line argument are checked separately,
// without a stream. The unread rest can be looked at once, since reading it drains the stream.
struct stream_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using stream = std::unique_ptr<std::FILE, stream_closer>;

// A read-only stream over `text`; fmemopen needs a size of at least one.
stream over(std::string& text) {
  // An empty text is replaced by /dev/null, which ends at once. The size is passed explicitly, so
  // a NUL byte inside the text is read like any other byte.
  return stream(text.empty() ? std::fopen("/dev/null", "r")
                             : fmemopen(text.data(), text.size(), "r"));
}

std::string rest_of(std::FILE* in) {
  std::string rest;
  // The character is kept as an int until it has been compared with EOF; as a char, the byte 0xFF
  // could be taken for the end.
  for (int c = std::getc(in); c != EOF; c = std::getc(in)) rest += static_cast<char>(c);
  return rest;
}

// Follows the quoted word in a refusal, for the dialogue and the command line alike. The limits
// are written out here, so a change of the accepted range must be made here too.
const std::string ACCEPTED =
    " is refused: the order must be a whole number from 100 to 700, or 0 or less for a file "
    "holding only the order";

// For a refused input the last two fields are not looked at; the rows fill them with 0 and an
// empty string.
struct order_case {
  std::string input;
  bool accepted;
  int order;
  std::string left;  // what stays unread after an accepted order
};

// GoogleTest finds this by its name and the argument's type, so it must stay in the namespace of
// order_case. It prints the input quoted, which keeps control characters out of the test log.
void PrintTo(const order_case& c, std::ostream* os) {
  *os << quoted_excerpt(c.input);
}

class order_answer : public ::testing::TestWithParam<order_case> {};

// Zero and below are accepted down to INT_MIN, but a number that does not fit an int is refused
// even when negative: -2147483648 passes and -2147483649 does not.
TEST_P(order_answer, ReadsAsPercentDButOnlyAWholeWord) {
  // A copy, because the stream needs a string it may point into as non-const and the parameter
  // itself is const.
  order_case c = GetParam();
  const stream in = over(c.input);
  // Outside the accepted range, so it cannot be mistaken for an order that was read.
  int order = 12345;
  const std::string why = read_order_answer(in.get(), order);
  EXPECT_EQ(why.empty(), c.accepted) << why;
  if (c.accepted) {
    EXPECT_EQ(order, c.order);
    // The character that ends the number must still be in the stream: "700\n" leaves the line feed
    // and "300\tname" leaves the tab with the name, ready for the next answer.
    EXPECT_EQ(rest_of(in.get()), c.left);
  } else {
    EXPECT_EQ(order, 12345) << "a refused answer must not set the order";
  }
}

// "%d" would take "100abc" as 100 and leave "abc" for the name: each of those is a typing slip
// that wrote a file nobody asked for, so the digits must end the word.
INSTANTIATE_TEST_SUITE_P(
    Answers, order_answer,
    ::testing::Values(order_case{"100", true, 100, ""}, order_case{"700\n", true, 700, "\n"},
                      order_case{" \t\r\n\v\f+300 x", true, 300, " x"},
                      order_case{"300\tname", true, 300, "\tname"}, order_case{"-0", true, 0, ""},
                      order_case{"-7 f", true, -7, " f"},
                      order_case{"000000000000000000000000000250", true, 250, ""},
                      order_case{"-2147483648", true, INT_MIN, ""},
                      order_case{"100abc", false, 0, ""}, order_case{"0x10", false, 0, ""},
                      order_case{"0x12C", false, 0, ""}, order_case{"300.5", false, 0, ""},
                      order_case{"1e3", false, 0, ""}, order_case{"-5-", false, 0, ""},
                      order_case{"300,", false, 0, ""}, order_case{"2147483647", false, 0, ""},
                      order_case{"-2147483649", false, 0, ""},
                      order_case{"99999999999999999999999", false, 0, ""},
                      order_case{"99", false, 0, ""}, order_case{"1", false, 0, ""},
                      order_case{"701", false, 0, ""}, order_case{"", false, 0, ""},
                      order_case{"   ", false, 0, ""}, order_case{"+", false, 0, ""},
                      order_case{"- 1", false, 0, ""}, order_case{"--1", false, 0, ""},
                      order_case{"x", false, 0, ""}, order_case{".5", false, 0, ""}));

TEST(order_answer_refusal, QuotesTheWordAsTypedEscapedAndCut) {
  const std::string forty_sevens(40, '7');
  // The word ends at the first white space, so "+ 100" is refused for its "+" alone. An escape
  // byte, a quote and a backslash come back escaped, and 43 sevens come back as 40 followed by
  // "...".
  for (auto [input, quote] : {std::pair<std::string, std::string>{"  300.5 f", "\"300.5\""},
                              {"1e3\n", "\"1e3\""},
                              {"99 f", "\"99\""},
                              {"+ 100", "\"+\""},
                              {"300\x1b[2J f", "\"300\\x1b[2J\""},
                              {"7\"\\ f", "\"7\\\"\\\\\""},
                              {forty_sevens + "777", "\"" + forty_sevens + "\"..."}}) {
    const stream in = over(input);
    int order = 0;
    EXPECT_EQ(read_order_answer(in.get(), order), quote + ACCEPTED) << input;
  }
}

// One character beyond the excerpt has to be read to know that the word goes on. With an excerpt
// of 40 characters, 41 of the 1000 eights are taken, and 959 of them plus the two characters of "
// f" stay unread.
TEST(order_answer_refusal, ReadsNoFurtherThanTheMessageShows) {
  std::string text = std::string(1000, '8') + " f";
  const stream in = over(text);
  int order = 0;
  EXPECT_NE(read_order_answer(in.get(), order), "");
  EXPECT_EQ(rest_of(in.get()).size(), 1000 - (EXCERPT_LENGTH + 1) + 2);
}

// White space is skipped before the word, so this input holds no word to quote and the message
// names the end of input instead.
TEST(order_answer_refusal, EndOfInputSaysWhatIsAccepted) {
  std::string text = " \n";
  const stream in = over(text);
  int order = 0;
  EXPECT_EQ(read_order_answer(in.get(), order),
            "end of input before the order; the order must be a whole number from 100 to 700, or "
            "0 or less for a file holding only the order");
}

// Nothing is skipped around an argument: " 300" is refused here, though the dialogue would take
// it. Leading zeros do not mean octal, so "0100" is 100.
TEST(order_operand, IsTheWholeArgument) {
  for (const auto& [text, accepted, value] : {std::tuple{"300", true, 300},
                                              {"+300", true, 300},
                                              {"-5", true, -5},
                                              {"0", true, 0},
                                              {"700", true, 700},
                                              {"0100", true, 100},
                                              {"300abc", false, 0},
                                              {" 300", false, 0},
                                              {"300 ", false, 0},
                                              {"", false, 0},
                                              {"0x12C", false, 0},
                                              {"1e3", false, 0},
                                              {"300.5", false, 0},
                                              {"99", false, 0},
                                              {"701", false, 0},
                                              {"2147483648", false, 0}}) {
    int order = 12345;
    const std::string why = parse_order_operand(text, order);
    EXPECT_EQ(why.empty(), accepted) << '"' << text << "\": " << why;
    // A refusal must leave the caller's order as it was, just as in the dialogue.
    EXPECT_EQ(order, accepted ? value : 12345) << text;
    if (!accepted) {
      EXPECT_EQ(why, quoted_excerpt(text) + ACCEPTED);
    }
  }
}

// White space before the name is skipped across lines. After the name the blanks, the tab and the
// carriage return are consumed in the search for a second word, but the line feed stops it and
// stays in the stream.
TEST(name_answer, EndsAtWhiteSpaceAndLeavesTheNextLinesUnread) {
  std::string text = "\n  out.txt \t\r\nmore words\n";
  const stream in = over(text);
  char name[16];
  ASSERT_EQ(read_name_answer(in.get(), name, sizeof name), "");
  EXPECT_STREQ(name, "out.txt");
  EXPECT_EQ(rest_of(in.get()), "\nmore words\n");
}

// The end of input closes the line as well as a line feed does, even after trailing blanks.
TEST(name_answer, MayEndTheInput) {
  std::string text = "out.txt  ";
  const stream in = over(text);
  char name[16];
  ASSERT_EQ(read_name_answer(in.get(), name, sizeof name), "");
  EXPECT_STREQ(name, "out.txt");
}

// "%s" would write "my" and drop the rest of the line.
TEST(name_answer, MustBeTheLastWordOnItsLine) {
  // The reader has to look past the blank to see the second word, and the message shows both
  // words.
  std::string text = "my file.txt\n";
  const stream in = over(text);
  char name[16];
  EXPECT_EQ(read_name_answer(in.get(), name, sizeof name),
            "the output file name \"my\" is followed by \"file.txt\" on its line, but a name ends "
            "at the first blank; the command line takes a name with blanks: gen_test_system ORDER "
            "FILE");
}

TEST(name_answer, FillsTheBufferExactlyButRefusesOneMore) {
  // A buffer of 8 holds 7 characters and the closing NUL: "abcdefg" just fits, while "abcdefgh" is
  // refused, not cut to a different name.
  for (const auto& [word, accepted] : {std::pair{"abcdefg", true}, {"abcdefgh", false}}) {
    std::string text = std::string(word) + "\n";
    const stream in = over(text);
    char name[8];
    const std::string why = read_name_answer(in.get(), name, sizeof name);
    EXPECT_EQ(why.empty(), accepted) << word;
    if (accepted) {
      EXPECT_STREQ(name, word);
    } else {
      EXPECT_NE(why.find("longer than 7 characters"), std::string::npos) << why;
    }
  }
}

TEST(name_answer, NulByteIsRefused) {
  // The lengths are given because a string built from a plain literal would stop at the NUL. As a
  // C string the first name would read "out", which is another file than the one typed.
  for (std::string text : {std::string("out\0.txt", 8), std::string("\0", 1)}) {
    const stream in = over(text);
    char name[16];
    EXPECT_EQ(read_name_answer(in.get(), name, sizeof name),
              "the output file name contains a NUL byte");
  }
}

TEST(name_answer, EndOfInputIsRefused) {
  // One input is empty and one holds nothing but white space; skipping must run into the end of
  // input in both and give the same message.
  for (std::string text : {"", " \n\t"}) {
    const stream in = over(text);
    char name[8];
    EXPECT_EQ(read_name_answer(in.get(), name, sizeof name),
              "end of input before the output file name");
  }
}

}  // namespace
