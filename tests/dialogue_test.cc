// Reading the answers: what "%d" and "%s" accept, and what is refused instead of being undefined.
#include "dialogue.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace {

struct stream_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using stream = std::unique_ptr<std::FILE, stream_closer>;

// A read-only stream over `text`; fmemopen needs a size of at least one.
stream over(std::string& text) {
  return stream(text.empty() ? std::fopen("/dev/null", "r")
                             : fmemopen(text.data(), text.size(), "r"));
}

std::string rest_of(std::FILE* in) {
  std::string rest;
  for (int c = std::getc(in); c != EOF; c = std::getc(in)) rest += static_cast<char>(c);
  return rest;
}

struct order_case {
  std::string input;
  bool accepted;
  int order;
  std::string left;  // what stays unread after an accepted order
};

void PrintTo(const order_case& c, std::ostream* os) {
  *os << '"' << c.input << '"';
}

class order_answer : public ::testing::TestWithParam<order_case> {};

TEST_P(order_answer, ReadsAsPercentDWithOverflowRefused) {
  order_case c = GetParam();
  const stream in = over(c.input);
  int order = 12345;
  const std::string why = read_order(in.get(), order);
  EXPECT_EQ(why.empty(), c.accepted) << why;
  if (c.accepted) {
    EXPECT_EQ(order, c.order);
    EXPECT_EQ(rest_of(in.get()), c.left);
  } else {
    EXPECT_EQ(order, 12345) << "a refused answer must not set the order";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, order_answer,
    ::testing::Values(order_case{"100", true, 100, ""}, order_case{"700\n", true, 700, "\n"},
                      order_case{" \t\r\n\v\f+300 x", true, 300, " x"},
                      order_case{"100abc", true, 100, "abc"}, order_case{"0x10", true, 0, "x10"},
                      order_case{"-0", true, 0, ""}, order_case{"-5-", true, -5, "-"},
                      order_case{"000000000000000000000000000250", true, 250, ""},
                      order_case{"2147483647", false, 0, ""},
                      order_case{"-2147483648", true, INT_MIN, ""},
                      order_case{"-2147483649", false, 0, ""},
                      order_case{"99999999999999999999999", false, 0, ""},
                      order_case{"99", false, 0, ""}, order_case{"1", false, 0, ""},
                      order_case{"701", false, 0, ""}, order_case{"", false, 0, ""},
                      order_case{"   ", false, 0, ""}, order_case{"+", false, 0, ""},
                      order_case{"- 1", false, 0, ""}, order_case{"--1", false, 0, ""},
                      order_case{"x", false, 0, ""}, order_case{".5", false, 0, ""}));

TEST(name_answer, EndsAtWhiteSpaceAndLeavesTheRestUnread) {
  std::string text = "\n  out.txt more words\n";
  const stream in = over(text);
  char name[16];
  ASSERT_EQ(read_name(in.get(), name, sizeof name), "");
  EXPECT_STREQ(name, "out.txt");
  EXPECT_EQ(rest_of(in.get()), " more words\n");
}

TEST(name_answer, FillsTheBufferExactlyButRefusesOneMore) {
  for (const auto& [word, accepted] : {std::pair{"abcdefg", true}, {"abcdefgh", false}}) {
    std::string text = std::string(word) + "\n";
    const stream in = over(text);
    char name[8];
    const std::string why = read_name(in.get(), name, sizeof name);
    EXPECT_EQ(why.empty(), accepted) << word;
    if (accepted) {
      EXPECT_STREQ(name, word);
    } else {
      EXPECT_NE(why.find("longer than 7 characters"), std::string::npos) << why;
    }
  }
}

TEST(name_answer, NulByteIsRefused) {
  for (std::string text : {std::string("out\0.txt", 8), std::string("\0", 1)}) {
    const stream in = over(text);
    char name[16];
    EXPECT_EQ(read_name(in.get(), name, sizeof name), "the output file name contains a NUL byte");
  }
}

TEST(name_answer, EndOfInputIsRefused) {
  for (std::string text : {"", " \n\t"}) {
    const stream in = over(text);
    char name[8];
    EXPECT_NE(read_name(in.get(), name, sizeof name), "");
  }
}

}  // namespace
