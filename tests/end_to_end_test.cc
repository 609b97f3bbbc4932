// The built program, run as a user runs it: answers through a pipe, files in a temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "plain_reference.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

const std::string BOTH_PROMPTS = "\nn= \nOutput file name= ";
const std::string FIRST_PROMPT = "\nn= ";

class generator_run : public ::testing::Test {
 protected:
  temp_dir dir;
  fs::path file(const std::string& name) const { return dir.path() / name; }
  run_result run(const std::string& input) const { return run_generator(input, dir.path()); }
};

std::string line_of(const std::string& text, int number) {
  std::istringstream lines(text);
  std::string line;
  for (int i = 0; i < number && std::getline(lines, line);) ++i;
  return line;
}

TEST_F(generator_run, GoldenDigestsPinEveryByte) {
  std::ifstream golden(fs::path(TEST_DATA_DIR) / "golden_digests.txt");
  int order;
  std::string digest;
  std::uintmax_t bytes;
  int checked = 0;
  while (golden >> order >> digest >> bytes) {
    SCOPED_TRACE("order " + std::to_string(order));
    const run_result r = run(std::to_string(order) + "\nsystem.txt\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::file_size(file("system.txt")), bytes);
    EXPECT_EQ(sha256_of_file(file("system.txt")), digest);
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no golden digests were read";
}

TEST_F(generator_run, GoldenRecordsStandOnTheirLines) {
  std::ifstream golden(fs::path(TEST_DATA_DIR) / "golden_records.txt");
  int order, line;
  std::string record;
  int last_order = 0;
  std::string text;
  int checked = 0;
  while (golden >> order >> line && std::getline(golden, record)) {
    record.erase(0, 1);  // the blank that separates the line number from the record
    if (order != last_order) {
      ASSERT_EQ(run(std::to_string(order) + " system.txt").status, 0);
      text = read_file(file("system.txt"));
      last_order = order;
    }
    EXPECT_EQ(line_of(text, line), record) << "order " << order << ", line " << line;
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no golden records were read";
}

class matches_plain_reference : public generator_run, public ::testing::WithParamInterface<int> {};

TEST_P(matches_plain_reference, ByteForByte) {
  const int order = GetParam();
  ASSERT_TRUE(write_plain_system_file(file("plain.txt").c_str(), order));
  const run_result r = run(std::to_string(order) + "\nfast.txt\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, BOTH_PROMPTS);
  EXPECT_EQ(r.err, "");
  // Compared as strings first would print megabytes on a mismatch.
  const std::string fast = read_file(file("fast.txt"));
  const std::string plain = read_file(file("plain.txt"));
  ASSERT_EQ(fast.size(), plain.size());
  EXPECT_TRUE(fast == plain) << "first difference at byte "
                             << std::mismatch(fast.begin(), fast.end(), plain.begin()).first -
                                    fast.begin();
}

INSTANTIATE_TEST_SUITE_P(Orders, matches_plain_reference,
                         ::testing::Values(0, -7, 100, 101, 199, 257, 333, 499, 640, 699, 700));

TEST_F(generator_run, OrderOfZeroOrLessWritesOnlyTheOrder) {
  for (const std::string order : {"0", "-1", "-2147483648", "+0", "-0"}) {
    const run_result r = run(order + "\nsmall.txt\n");
    ASSERT_EQ(r.status, 0) << order << ": " << r.err;
    EXPECT_EQ(r.out, BOTH_PROMPTS);
    EXPECT_EQ(read_file(file("small.txt")), std::to_string(std::stoll(order))) << order;
  }
}

TEST_F(generator_run, AnswersMayShareOneLine) {
  const run_result r = run("  100 one.txt two.txt\nthree\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, BOTH_PROMPTS);
  EXPECT_EQ(list_dir(dir.path()), "one.txt\n");
}

TEST_F(generator_run, OrderEndsAtTheFirstCharacterThatIsNotADigit) {
  const run_result r = run("100abc");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(list_dir(dir.path()), "abc\n");
  EXPECT_EQ(line_of(read_file(file("abc")), 1), "100");
}

TEST_F(generator_run, TwoRunsWriteIdenticalFilesAndReplaceWhatWasThere) {
  write_file(file("second.txt"), std::string(5'000'000, 'x'));
  ASSERT_EQ(run("150\nfirst.txt\n").status, 0);
  ASSERT_EQ(run("150\nsecond.txt\n").status, 0);
  EXPECT_TRUE(read_file(file("first.txt")) == read_file(file("second.txt")));
}

struct refusal {
  const char* label;
  std::string input;
  std::string prompts;  // what standard output holds: a refused order stops before the second
  const char* says;     // a piece of the message on standard error
};

void PrintTo(const refusal& c, std::ostream* os) {
  *os << c.label;
}

class refused_answer : public generator_run, public ::testing::WithParamInterface<refusal> {};

TEST_P(refused_answer, OneLineNonZeroExitNoFile) {
  const refusal& c = GetParam();
  const run_result r = run(c.input);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.prompts);
  EXPECT_EQ(r.err.rfind("gen_test_system: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(list_dir(dir.path()), "");
}

const std::string LONGEST_NAME(4095, 'n');

INSTANTIATE_TEST_SUITE_P(
    Answers, refused_answer,
    ::testing::Values(
        refusal{"OrderBelowTheRule", "99\nout.txt\n", FIRST_PROMPT, "99 is not served"},
        refusal{"OrderOne", "1 out.txt", FIRST_PROMPT, "1 is not served"},
        refusal{"OrderAboveCapacity", "701\nout.txt\n", FIRST_PROMPT, "701 is not served"},
        refusal{"OrderAboveInt", "2147483648\nout.txt\n", FIRST_PROMPT, "out of range"},
        refusal{"OrderBelowInt", "-2147483649\nout.txt\n", FIRST_PROMPT, "out of range"},
        refusal{"MegabyteOfDigits", std::string(1 << 20, '7') + " out.txt", FIRST_PROMPT,
                "out of range"},
        refusal{"NotANumber", "abc\nout.txt\n", FIRST_PROMPT, "not a number"},
        refusal{"LoneSign", "-\nout.txt\n", FIRST_PROMPT, "not a number"},
        refusal{"SignThenBlank", "+ 100 out.txt\n", FIRST_PROMPT, "not a number"},
        refusal{"NoInput", "", FIRST_PROMPT, "end of input before the order"},
        refusal{"OnlyWhiteSpace", " \n\t\n", FIRST_PROMPT, "end of input before the order"},
        refusal{"NoName", "100\n", BOTH_PROMPTS, "end of input before the output file name"},
        refusal{"NameTooLong", "100 " + LONGEST_NAME + "n\n", BOTH_PROMPTS,
                "longer than 4095 characters"},
        refusal{"NulInName", std::string("100 out\0.txt", 12), BOTH_PROMPTS, "NUL byte"},
        refusal{"MegabytesOfNameWithoutBlank", "100 " + std::string(5 << 20, 'x'), BOTH_PROMPTS,
                "longer than 4095 characters"},
        refusal{"MegabytesOfLettersWithoutBlank", std::string(5 << 20, 'x'), FIRST_PROMPT,
                "not a number"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(generator_run, LeadingZerosOfAnyLengthAreRead) {
  const run_result r = run(std::string(1 << 20, '0') + "150 zeros.txt");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line_of(read_file(file("zeros.txt")), 1), "150");
}

TEST_F(generator_run, NameAsLongAsAllowedIsTaken) {
  // The platform limits one path component to 255 bytes, so the longest name is a path.
  std::string name;
  while (name.size() + 101 <= LONGEST_NAME.size()) {
    name += std::string(99, 'd') + "/";
    fs::create_directory(file(name));
  }
  name += std::string(LONGEST_NAME.size() - name.size(), 'f');
  ASSERT_EQ(name.size(), LONGEST_NAME.size());
  const run_result r = run("0 " + name);
  ASSERT_EQ(r.status, 0) << r.err;
  // With the folder in front the path would pass the limit, so it is read from inside.
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  const std::string text = read_file(name);
  fs::current_path(here);
  EXPECT_EQ(text, "0");
}

struct file_fault {
  const char* label;
  std::string name;
  const char* reason;
};

void PrintTo(const file_fault& c, std::ostream* os) {
  *os << c.label;
}

class unwritable_file : public generator_run, public ::testing::WithParamInterface<file_fault> {};

TEST_P(unwritable_file, ReportedWithNameAndReason) {
  const file_fault& c = GetParam();
  const run_result r = run("100 " + c.name);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, BOTH_PROMPTS);
  EXPECT_EQ(r.err.rfind("gen_test_system: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("'" + c.name + "'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  EXPECT_EQ(list_dir(dir.path()), "");
}

INSTANTIATE_TEST_SUITE_P(Faults, unwritable_file,
                         ::testing::Values(file_fault{"MissingFolder", "no/such/folder.txt",
                                                      "No such file or directory"},
                                           file_fault{"Folder", ".", "Is a directory"},
                                           file_fault{"FullDisk", "/dev/full",
                                                      "No space left on device"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(generator_run, FileThatFillsTheDiskIsRemoved) {
  // A file size limit makes a write fail on a regular file as a full disk does.
  const run_result r = run_generator("300 big.txt", dir.path(), {.file_size_limit = 1 << 20});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, BOTH_PROMPTS);
  EXPECT_EQ(r.err,
            "gen_test_system: cannot write 'big.txt': File too large; the incomplete file was "
            "removed\n");
  EXPECT_EQ(list_dir(dir.path()), "");
}

TEST_F(generator_run, ReadOnlyFileIsRefusedAndKept) {
  // Root may write anywhere, so then the program runs as an unprivileged user.
  const bool as_root = geteuid() == 0;
  fs::permissions(dir.path(), fs::perms::all);
  write_file(file("kept.txt"), "the user's own data");
  fs::permissions(file("kept.txt"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const run_result r = run_generator("100 kept.txt", dir.path(), {.unprivileged = as_root});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "gen_test_system: cannot open 'kept.txt': Permission denied\n");
  EXPECT_EQ(read_file(file("kept.txt")), "the user's own data");
  EXPECT_EQ(list_dir(dir.path()), "kept.txt\n");
}

}  // namespace
