// The built program, run as a user runs it: answers through a pipe or a command line, files in a
// temporary folder; each case says what standard output and standard error hold, the exit status,
// and every byte left in the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>

#include "gen_test_system/version.h"
#include "plain_reference.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces these sanitizers with macros of its own, so this branch is taken without
// __has_feature.
constexpr bool UNDER_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
// The feature test sits in an #if of its own because a preprocessor that lacks __has_feature could
// not parse the call, even behind a defined() in the same condition.
constexpr bool UNDER_SANITIZER = true;
#else
constexpr bool UNDER_SANITIZER = false;
#endif
#else
constexpr bool UNDER_SANITIZER = false;
#endif

// Why the address-space limits cannot be tried, if they cannot: a sanitizer needs the address
// space, and a generator linked to the shared library loads the checker's LAPACK with it.
constexpr const char* ADDRESS_SPACE_UNTRIED =
    UNDER_SANITIZER           ? "a sanitizer needs the address space"
    : SHARED_LIBRARY_PROGRAMS ? "the shared library brings LAPACK into the generator"
                              : "";

// The input comes through a pipe and is not echoed, so nothing stands between "n= " and what
// follows it. A run that stops at this prompt has refused the order without asking for a name.
const std::string FIRST_PROMPT = "\nn= ";
const std::string BOTH_PROMPTS = "\nn= \nOutput file name= ";
const std::string TRY_HELP = "Try 'gen_test_system --help'.\n";
// Part of both the refusal of an order and the message for input that ends before one. The tests
// compare standard error as a whole, so a change of wording in the program must be repeated here
// to the letter.
const std::string ORDER_RULE =
    "the order must be a whole number from 100 to 700, or 0 or less for a file holding only the "
    "order";
// Linux allows a path of 4096 bytes with its closing NUL, which leaves 4095 for the name. One more
// character must be refused, as the NameTooLong case checks.
const std::string LONGEST_NAME(4095, 'n');
// These 19 bytes are far from the size of a whole system, so the size of the file alone tells the
// old data from the new.
const std::string OLD_TEXT = "the user's own data";
const std::string NOTHING_CREATED = "; no file was created";

std::string message(const std::string& text) {
  return "gen_test_system: " + text + "\n";
}

// The answer comes with its quotes already on, because a long one is cut and gets dots after the
// closing quote: a megabyte of sevens is shown as 40 of them in quotes, then "...".
std::string refused_order(const std::string& quoted_answer) {
  return message(quoted_answer + " is refused: " + ORDER_RULE);
}

// The hint is for the command line alone: the same refusal in the dialogue ends after its first
// line.
std::string refused_command_line(const std::string& text) {
  return message(text) + TRY_HELP;
}

// What a stream or a folder entry must hold: these bytes, a golden system after `text`, a folder,
// or a symlink to `text`.
struct content {
  // The kind decides how the other two fields are read. `text` is the whole content, what precedes
  // the system, or the target of the link; `order` counts for a system alone, whose bytes are
  // known by size and digest.
  enum { bytes, system, directory, symlink } kind = bytes;
  std::string text;
  int order = 0;
};

content text(std::string t) {
  return {content::bytes, std::move(t), 0};
}
// `before` is for a standard output that carries the prompts and then the system, as in the
// DevStdoutIntoAFile case.
content system_of(int order, std::string before = "") {
  return {content::system, std::move(before), order};
}
content folder_entry() {
  return {content::directory, "", 0};
}
content symlink_to(std::string target) {
  return {content::symlink, std::move(target), 0};
}
// Built from OLD_TEXT at start-up, so it must stay below it: objects of one source file are
// initialized in the order they are written.
const content OLD_DATA = text(OLD_TEXT);

// Digests cannot show where two systems differ, so a system is checked in steps: first what
// precedes it, then its size, then its SHA-256. The other kinds are compared byte for byte with
// `text`.
void expect_holds(const std::string& actual, const content& expected, const std::string& what) {
  if (expected.kind != content::system) {
    // Compared as strings first would print megabytes on a mismatch.
    EXPECT_TRUE(actual == expected.text)
        << what << " holds " << actual.size() << " bytes starting \"" << actual.substr(0, 80)
        << "\", not \"" << expected.text.substr(0, 80) << "\"";
    return;
  }
  const golden_system& g = golden(expected.order);
  // This has to be an ASSERT. If `actual` is shorter than the expected beginning, the function
  // returns here; the substr below would throw for a start past the end. It leaves this function
  // alone, and the caller goes on with its other checks.
  ASSERT_EQ(actual.substr(0, expected.text.size()), expected.text) << what;
  const std::string system = actual.substr(expected.text.size());
  // The digest would catch a wrong size too, but the size says at once whether the file was cut
  // short or has bytes too many.
  EXPECT_EQ(system.size(), g.bytes) << what;
  EXPECT_EQ(sha256_of_text(system), g.sha256) << what;
}

// Every entry below a folder (symlinks not followed) by its relative path, with what it holds.
using folder = std::vector<std::pair<std::string, content>>;

// The expected entries are taken by value because they are sorted here. The listing is complete,
// so a stray temporary fails the test as surely as a missing file does.
void expect_folder(const fs::path& dir, folder expected) {
  std::sort(expected.begin(), expected.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // The names are joined into one string so that a mismatch prints both listings in full.
  std::string expected_names;
  for (const auto& entry : expected) expected_names += entry.first + "\n";
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    names.push_back(entry.path().lexically_relative(dir).string());
  // A directory iterator gives the entries in no particular order, so both sides are sorted before
  // they are compared.
  std::sort(names.begin(), names.end());
  std::string found_names;
  for (const auto& name : names) found_names += name + "\n";
  // Stops here on a difference, because the loop below opens the expected files and relies on
  // their being there.
  ASSERT_EQ(found_names, expected_names) << "the entries of the folder";
  for (const auto& [name, c] : expected) {
    const fs::path path = dir / name;
    if (c.kind == content::directory) {
      // symlink_status looks at the entry itself. With is_directory(path) a symlink to a folder
      // would pass for a folder.
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path))) << name;
    } else if (c.kind == content::symlink) {
      ASSERT_TRUE(fs::is_symlink(path)) << name;
      EXPECT_EQ(fs::read_symlink(path), c.text) << name;
    } else {
      // Reading goes through symlinks, but none gets this far unnoticed unless it was expected as
      // bytes or as a system.
      expect_holds(read_file(path), c, name);
    }
  }
}

// The mask can be read only by setting it, so it is 0 for an instant and then put back. A file
// that another thread created in between would get its mode unmasked, so call this while nothing
// else creates files.
mode_t current_umask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

// Keeps the permission bits with the set-id and sticky bits and drops the file type. If stat
// fails, `info` is still all zeros and the result is 0, which does not match the mode a test
// expects.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Whether the kernel gives this folder unnamed files, so that a run killed at any moment leaves
// nothing there.
bool has_unnamed_files(const fs::path& dir) {
  // O_TMPFILE takes the folder as its path and must be opened for writing. The file never has a
  // name, so closing the descriptor removes it and the probe leaves no trace in the folder under
  // test.
  const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// GoogleTest builds a new fixture for each test, so each parameter of a suite works in a `dir` of
// its own and can list it completely.
class generator_run : public ::testing::Test {
 public:
  // Runs before the members are destroyed, so the mounts are gone before `dir` is. MNT_DETACH
  // takes a mount out of the tree even while something still uses it.
  void TearDown() override {
    for (const fs::path& where : mounts_) umount2(where.c_str(), MNT_DETACH);
  }
  fs::path file(const std::string& name) const { return dir.path() / name; }
  // The generator runs inside `dir`, so a plain name among the answers is the file that file(name)
  // reads back.
  run_result run(const std::string& input) const { return run_generator(input, dir.path()); }

  // A filesystem of 1 MiB at `name`, gone with the test; "" or why there cannot be one here.
  std::string mount_small_filesystem(const std::string& name) {
    fs::create_directory(file(name));
    if (mount("tmpfs", file(name).c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0)
      return std::string("a small tmpfs cannot be mounted here: ") + std::strerror(errno);
    // Noted only after the mount succeeded, so that TearDown undoes what was really mounted.
    // Mounting needs a privilege that a test run often lacks; the text returned in that case
    // becomes the reason for skipping.
    mounts_.push_back(file(name));
    return {};
  }
  // Public because the `prepare` functions of the fault cases are not members and reach the folder
  // through the fixture they are given.
  temp_dir dir;

 private:
  std::vector<fs::path> mounts_;
};

// Lines count from 1: for 2 the loop reads two lines and returns the second. The count is tested
// before getline, so no further line is read over the wanted one.
std::string line_of(const std::string& text, int number) {
  std::istringstream lines(text);
  std::string line;
  for (int i = 0; i < number && std::getline(lines, line);) ++i;
  return line;
}

TEST_F(generator_run, GoldenDigestsPinEveryByte) {
  // An empty list would let the loop below pass without a single comparison.
  ASSERT_FALSE(golden_systems().empty()) << "no golden digests were read";
  for (const golden_system& g : golden_systems()) {
    SCOPED_TRACE("order " + std::to_string(g.order));
    // The name is the same for each order, so from the second order on the run also replaces the
    // system of the one before.
    const run_result r = run(std::to_string(g.order) + "\nsystem.txt\n");
    ASSERT_EQ(r.status, 0) << r.err;
    expect_folder(dir.path(), {{"system.txt", system_of(g.order)}});
  }
}

TEST_F(generator_run, GoldenRecordsStandOnTheirLines) {
  std::ifstream golden_records(fs::path(TEST_DATA_DIR) / "golden_records.txt");
  int order, line;
  std::string record;
  int last_order = 0;
  std::string text;
  int checked = 0;
  // A row is an order, a line number and the record. The two numbers are read with >>, and getline
  // takes the rest of the row with the blanks inside the record unchanged.
  while (golden_records >> order >> line && std::getline(golden_records, record)) {
    record.erase(0, 1);  // the blank that separates the line number from the record
    // The generator runs again only when the order differs from the row before, so rows of one
    // order should stand together: scattered ones would give the same result with more runs.
    if (order != last_order) {
      ASSERT_EQ(run(std::to_string(order) + " system.txt").status, 0);
      text = read_file(file("system.txt"));
      last_order = order;
    }
    EXPECT_EQ(line_of(text, line), record) << "order " << order << ", line " << line;
    ++checked;
  }
  // If the data file is missing, the loop ends before its first turn; this check keeps that from
  // passing as success.
  EXPECT_GT(checked, 0) << "no golden records were read";
}

class matches_plain_reference : public generator_run, public ::testing::WithParamInterface<int> {};

TEST_P(matches_plain_reference, ByteForByte) {
  const int order = GetParam();
  // The reference is written by a function inside the test, not by the program, so the two files
  // come from separate code and a mistake in one does not carry over to the other.
  ASSERT_TRUE(write_plain_system_file(file("plain.txt").c_str(), order));
  const run_result r = run(std::to_string(order) + "\nfast.txt\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, BOTH_PROMPTS);
  EXPECT_EQ(r.err, "");
  const std::string fast = read_file(file("fast.txt"));
  const std::string plain = read_file(file("plain.txt"));
  // Stops on unequal sizes, since std::mismatch below takes the end of `fast` alone and would run
  // past the end of a shorter `plain`.
  ASSERT_EQ(fast.size(), plain.size());
  EXPECT_TRUE(fast == plain) << "first difference at byte "
                             << std::mismatch(fast.begin(), fast.end(), plain.begin()).first -
                                    fast.begin();
}

// Both ends of the range, 100 and 700, with a neighbour inside each, orders in between, and two
// orders whose file holds the order alone.
INSTANTIATE_TEST_SUITE_P(Orders, matches_plain_reference,
                         ::testing::Values(0, -7, 100, 101, 199, 257, 333, 499, 640, 699, 700));

TEST_F(generator_run, OrderOfZeroOrLessWritesOnlyTheOrder) {
  for (const std::string order : {"0", "-1", "-2147483648", "+0", "-0"}) {
    const run_result r = run(order + "\nsmall.txt\n");
    ASSERT_EQ(r.status, 0) << order << ": " << r.err;
    EXPECT_EQ(r.out, BOTH_PROMPTS);
    // The file holds the number and not the answer as typed, with no line end after it: "+0" and
    // "-0" both give "0". "-2147483648" is the smallest 32-bit int and must come through
    // unchanged.
    EXPECT_EQ(read_file(file("small.txt")), std::to_string(std::stoll(order))) << order;
  }
}

TEST_F(generator_run, TwoRunsWriteIdenticalFiles) {
  ASSERT_EQ(run("150\nfirst.txt\n").status, 0);
  ASSERT_EQ(run("150\nsecond.txt\n").status, 0);
  // The two files come from separate processes, so a result that hung on thread timing or on what
  // memory happened to hold could show up as a difference.
  EXPECT_TRUE(read_file(file("first.txt")) == read_file(file("second.txt")));
}

// The dialogue: prompts, the message and the file for each kind of answer. Every refusal comes
// before any file is touched, and a refused order before the second prompt.
struct dialogue_case {
  // Becomes the last part of the test's name, so it may hold letters, digits and underscores but
  // no blanks or dashes.
  const char* label;
  // A std::string and not a C string, because one case has a NUL byte in the middle of its input.
  std::string input;
  std::string out;
  std::string err;
  int status;
  // All that the folder holds afterwards: {} demands that it is empty, not that its content does
  // not matter.
  folder left;
};

void PrintTo(const dialogue_case& c, std::ostream* os) {
  *os << c.label;
}

class dialogue_answers : public generator_run,
                         public ::testing::WithParamInterface<dialogue_case> {};

TEST_P(dialogue_answers, PromptsMessageStatusAndFile) {
  const dialogue_case& c = GetParam();
  const run_result r = run(c.input);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  expect_folder(dir.path(), c.left);
}

const std::string NAME_WITH_A_BLANK_TAIL =
    " on its line, but a name ends at the first blank; the command line takes a name with "
    "blanks: gen_test_system ORDER FILE";

// The NUL case needs the explicit length 12: built from the literal alone, the string would end
// after "100 out" and test an ordinary name. Cases that are not about the system use order 0,
// whose file is a single character.
INSTANTIATE_TEST_SUITE_P(
    Answers, dialogue_answers,
    ::testing::Values(
        dialogue_case{"AnswersOnTwoLines",
                      "300\nsystem.txt\n",
                      BOTH_PROMPTS,
                      "",
                      0,
                      {{"system.txt", system_of(300)}}},
        dialogue_case{"AnswersShareOneLine",
                      "  100 one.txt\ntwo.txt\n",
                      BOTH_PROMPTS,
                      "",
                      0,
                      {{"one.txt", system_of(100)}}},
        dialogue_case{"BlanksAfterTheName",
                      "100\n\t one.txt \t\r\nmore words\n",
                      BOTH_PROMPTS,
                      "",
                      0,
                      {{"one.txt", system_of(100)}}},
        dialogue_case{
            "PlusSign", "+100 plus.txt", BOTH_PROMPTS, "", 0, {{"plus.txt", system_of(100)}}},
        dialogue_case{
            "NegativeOrder", "-7 small.txt", BOTH_PROMPTS, "", 0, {{"small.txt", text("-7")}}},
        dialogue_case{"DashIsAFileHere", "0 -", BOTH_PROMPTS, "", 0, {{"-", text("0")}}},
        dialogue_case{"LeadingZerosOfAnyLength",
                      std::string(1 << 20, '0') + "0 zeros.txt",
                      BOTH_PROMPTS,
                      "",
                      0,
                      {{"zeros.txt", text("0")}}},
        // Each of these wrote a file nobody asked for: ".5", "x12C", "abc", "my", "one.txt".
        dialogue_case{"Fraction", "300.5\n", FIRST_PROMPT, refused_order("\"300.5\""), 1, {}},
        dialogue_case{"Hexadecimal", "0x12C\n", FIRST_PROMPT, refused_order("\"0x12C\""), 1, {}},
        dialogue_case{"Exponent", "1e3\n", FIRST_PROMPT, refused_order("\"1e3\""), 1, {}},
        dialogue_case{
            "LettersAfterTheDigits", "100abc", FIRST_PROMPT, refused_order("\"100abc\""), 1, {}},
        dialogue_case{"NameWithABlank",
                      "300 my file.txt\n",
                      BOTH_PROMPTS,
                      message("the output file name \"my\" is followed by \"file.txt\"" +
                              NAME_WITH_A_BLANK_TAIL),
                      1,
                      {}},
        dialogue_case{"TwoNamesOnALine",
                      "100 one.txt two.txt\nthree\n",
                      BOTH_PROMPTS,
                      message("the output file name \"one.txt\" is followed by \"two.txt\"" +
                              NAME_WITH_A_BLANK_TAIL),
                      1,
                      {}},
        dialogue_case{"ControlBytesAreShownEscaped",
                      "300\x1b[2J f",
                      FIRST_PROMPT,
                      refused_order("\"300\\x1b[2J\""),
                      1,
                      {}},
        dialogue_case{
            "OrderBelowTheRule", "99\nout.txt\n", FIRST_PROMPT, refused_order("\"99\""), 1, {}},
        dialogue_case{"OrderOne", "1 out.txt", FIRST_PROMPT, refused_order("\"1\""), 1, {}},
        dialogue_case{
            "OrderAboveCapacity", "701\nout.txt\n", FIRST_PROMPT, refused_order("\"701\""), 1, {}},
        dialogue_case{"OrderAboveInt",
                      "2147483648\nout.txt\n",
                      FIRST_PROMPT,
                      refused_order("\"2147483648\""),
                      1,
                      {}},
        dialogue_case{"OrderBelowInt",
                      "-2147483649\nout.txt\n",
                      FIRST_PROMPT,
                      refused_order("\"-2147483649\""),
                      1,
                      {}},
        dialogue_case{"MegabyteOfDigits",
                      std::string(1 << 20, '7') + " out.txt",
                      FIRST_PROMPT,
                      refused_order("\"" + std::string(40, '7') + "\"..."),
                      1,
                      {}},
        dialogue_case{
            "NotANumber", "abc\nout.txt\n", FIRST_PROMPT, refused_order("\"abc\""), 1, {}},
        dialogue_case{"LoneSign", "-\nout.txt\n", FIRST_PROMPT, refused_order("\"-\""), 1, {}},
        dialogue_case{
            "SignThenBlank", "+ 100 out.txt\n", FIRST_PROMPT, refused_order("\"+\""), 1, {}},
        dialogue_case{"NoInput",
                      "",
                      FIRST_PROMPT,
                      message("end of input before the order; " + ORDER_RULE),
                      1,
                      {}},
        dialogue_case{"OnlyWhiteSpace",
                      " \n\t\n",
                      FIRST_PROMPT,
                      message("end of input before the order; " + ORDER_RULE),
                      1,
                      {}},
        dialogue_case{"NoName",
                      "100\n",
                      BOTH_PROMPTS,
                      message("end of input before the output file name"),
                      1,
                      {}},
        dialogue_case{"NameTooLong",
                      "100 " + LONGEST_NAME + "n\n",
                      BOTH_PROMPTS,
                      message("the output file name is longer than 4095 characters"),
                      1,
                      {}},
        dialogue_case{"NulInName",
                      std::string("100 out\0.txt", 12),
                      BOTH_PROMPTS,
                      message("the output file name contains a NUL byte"),
                      1,
                      {}},
        dialogue_case{"MegabytesOfNameWithoutBlank",
                      "100 " + std::string(5 << 20, 'x'),
                      BOTH_PROMPTS,
                      message("the output file name is longer than 4095 characters"),
                      1,
                      {}},
        dialogue_case{"MegabytesOfLettersWithoutBlank",
                      std::string(5 << 20, 'x'),
                      FIRST_PROMPT,
                      refused_order("\"" + std::string(40, 'x') + "\"..."),
                      1,
                      {}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(generator_run, NameAsLongAsAllowedIsTaken) {
  // The platform limits one path component to 255 bytes, so the longest name is a path.
  std::string name;
  // Each turn adds one folder of 99 letters and its slash, and at least one byte must remain for
  // the file name. The lengths go 100, 200 and so on up to 4000; there 4000 + 101 exceeds 4095 and
  // the loop stops after 40 folders.
  while (name.size() + 101 <= LONGEST_NAME.size()) {
    name += std::string(99, 'd') + "/";
    // create_directory makes a single level, so each folder is created as soon as its name is
    // added.
    fs::create_directory(file(name));
  }
  // Fills up to the exact limit: 4095 - 4000 = 95 letters, well within the 255 of one component.
  name += std::string(LONGEST_NAME.size() - name.size(), 'f');
  ASSERT_EQ(name.size(), LONGEST_NAME.size());
  const run_result r = run("0 " + name);
  ASSERT_EQ(r.status, 0) << r.err;
  // With the folder in front the path would pass the limit, so it is read from inside.
  const fs::path here = fs::current_path();
  // The current folder belongs to the whole process, so it is put back before the check, and a
  // failure cannot leave the later tests in the wrong place.
  fs::current_path(dir.path());
  const std::string written = read_file(name);
  fs::current_path(here);
  EXPECT_EQ(written, "0");
}

// With standard output and standard error in one pipe, a message comes after the prompt it
// answers.
TEST_F(generator_run, MessagesFollowThePrompts) {
  for (const auto& [input, expected] :
       {std::pair{"99\n", FIRST_PROMPT + refused_order("\"99\"")},
        {"100 no/such/folder.txt",
         BOTH_PROMPTS + message("cannot open 'no/such/folder.txt': No such file or directory" +
                                NOTHING_CREATED)}}) {
    // The shell joins the two streams and then becomes the generator through exec, so the status
    // is the generator's own. A prompt still sitting in a buffer when the message is written would
    // come out after it and break the comparison.
    const run_result r =
        run_program("/bin/sh", {"-c", "exec \"$0\" 2>&1", GEN_TEST_SYSTEM_PATH}, input, dir.path());
    EXPECT_EQ(r.out, expected);
    EXPECT_NE(r.status, 0);
  }
}

// The command line: what each one writes to standard output and standard error, its status and
// the file it leaves. Every refusal is one line, the hint, status 1 and no file.
struct command_case {
  const char* label;
  std::vector<std::string> args;
  // A content and not a string, because with "-" or /dev/stdout the whole system arrives on
  // standard output.
  content out;
  std::string err;
  int status;
  folder left;
};

void PrintTo(const command_case& c, std::ostream* os) {
  *os << c.label;
}

class command_lines : public generator_run, public ::testing::WithParamInterface<command_case> {};

TEST_P(command_lines, OutputMessageStatusAndFile) {
  const command_case& c = GetParam();
  // Standard input is not read: an answer there changes nothing.
  const run_result r = run_program(GEN_TEST_SYSTEM_PATH, c.args, "700 wrong.txt\n", dir.path());
  expect_holds(r.out, c.out, "standard output");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  expect_folder(dir.path(), c.left);
}

// A value refused exits 1, as a refused answer does; a command line that cannot be read, 2.
command_case refused_line(const char* label, std::vector<std::string> args, const std::string& why,
                          int status = 1) {
  return {label, std::move(args), text(""), refused_command_line(why), status, {}};
}

command_case unreadable_line(const char* label, std::vector<std::string> args,
                             const std::string& why) {
  // Status 2 is for a line whose form is wrong: an unknown option, or too few or too many
  // operands. With the form right and a value refused, refused_line keeps its 1.
  return refused_line(label, std::move(args), why, 2);
}

command_case refused_order_operand(const char* label, const std::string& order) {
  // The same sentence as in the dialogue, with the hint after it. The operand is put between
  // quotes unchanged, so use this for orders that the program shows whole and without escapes.
  return {label, {order, "system.txt"}, text(""), refused_order("\"" + order + "\"") + TRY_HELP, 1,
          {}};
}

// Some words mean something else here than in the dialogue: "-" is standard output and not a file
// of that name, and a blank before the order is refused, not skipped. "-5" is read as an option
// until "--" has ended the options, and "--help" after two operands is just a third operand.
INSTANTIATE_TEST_SUITE_P(
    Synopsis, command_lines,
    ::testing::Values(
        command_case{"Order100ToFile",
                     {"100", "system.txt"},
                     text(""),
                     "",
                     0,
                     {{"system.txt", system_of(100)}}},
        command_case{"Order300ToFile",
                     {"300", "system.txt"},
                     text(""),
                     "",
                     0,
                     {{"system.txt", system_of(300)}}},
        command_case{"ToStandardOutput", {"100", "-"}, system_of(100), "", 0, {}},
        command_case{"DevStdout", {"100", "/dev/stdout"}, system_of(100), "", 0, {}},
        command_case{"NameWithBlanks",
                     {"100", "my system.txt"},
                     text(""),
                     "",
                     0,
                     {{"my system.txt", system_of(100)}}},
        command_case{"NameAfterTheOrderMayStartWithADash",
                     {"0", "-odd-name"},
                     text(""),
                     "",
                     0,
                     {{"-odd-name", text("0")}}},
        command_case{"DashDashEndsTheOptions",
                     {"--", "-5", "-small.txt"},
                     text(""),
                     "",
                     0,
                     {{"-small.txt", text("-5")}}},
        command_case{"PlusSign", {"+0", "zero.txt"}, text(""), "", 0, {{"zero.txt", text("0")}}},
        command_case{"Version",
                     {"--version"},
                     text("gen_test_system " GEN_TEST_SYSTEM_VERSION "\n"),
                     "",
                     0,
                     {}},
        unreadable_line("UnknownShortOption", {"-x"}, "unknown option '-x'"),
        unreadable_line("UnknownLongOption", {"--frobnicate", "300", "f"},
                        "unknown option '--frobnicate'"),
        unreadable_line("OptionWithAValue", {"--help=yes"}, "the option '--help' takes no value"),
        unreadable_line("NegativeOrderWithoutDashDash", {"-5", "f"},
                        "unknown option '-5'; an order below zero goes after '--', as in: "
                        "gen_test_system -- -5 FILE"),
        unreadable_line("OrderWithoutName", {"300"}, "a file name must follow the order"),
        unreadable_line("ThreeOperands", {"300", "a.txt", "b.txt"},
                        "one order and one file name are taken; 'b.txt' is one operand too many"),
        unreadable_line("OptionsComeFirst", {"300", "a.txt", "--help"},
                        "one order and one file name are taken; '--help' is one operand too many"),
        refused_line("EmptyName", {"300", ""}, "the file name is empty"),
        refused_line("OperandsSwapped", {"sys.txt", "300"},
                     std::string("\"sys.txt\" is refused: ") + ORDER_RULE +
                         "; the order comes first, then the file name, as in: gen_test_system "
                         "300 'sys.txt'"),
        refused_order_operand("LettersAfterTheOrder", "300abc"),
        refused_order_operand("Fraction", "300.5"), refused_order_operand("Hexadecimal", "0x12C"),
        refused_order_operand("Exponent", "1e3"),
        refused_order_operand("BlankBeforeTheOrder", " 300"),
        refused_order_operand("EmptyOrder", ""), refused_order_operand("BelowTheRule", "99"),
        refused_order_operand("AboveCapacity", "701"),
        refused_order_operand("AboveInt", "2147483648")),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(generator_run, HelpShowsTheSynopsisAndTheRange) {
  for (const std::string option : {"-h", "--help"}) {
    const run_result r = run_program(GEN_TEST_SYSTEM_PATH, {option}, "", dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match only at the very beginning, so this asks whether the text
    // starts with the usage line.
    EXPECT_EQ(r.out.rfind("usage: gen_test_system [ORDER FILE]\n", 0), 0u) << r.out;
    for (const char* line : {"gen_test_system ORDER FILE", "gen_test_system ORDER -", "--version",
                             "from 100 to 700, or 0 or less"})
      EXPECT_NE(r.out.find(line), std::string::npos) << line;
    // Asking for help must not create a file, and list_dir gives "" for an empty folder.
    EXPECT_EQ(list_dir(dir.path()), "");
  }
}

TEST_F(generator_run, StandardOutputIntoAPipe) {
  // The status of a pipeline is that of its last command, here sha256sum. A generator that failed
  // would therefore show in the digest, not in the status.
  const run_result r = run_program(
      "/bin/sh", {"-c", "\"$0\" 300 - | sha256sum", GEN_TEST_SYSTEM_PATH}, "", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  // sha256sum prints the digest, two blanks and "-" for standard input.
  EXPECT_EQ(r.out, golden(300).sha256 + "  -\n");
  EXPECT_EQ(list_dir(dir.path()), "");
}

// Standard output closed or full: the system, the prompts or the help that cannot be written
// there are a failure with its message, and nothing is written elsewhere instead. A reader that
// quits ends the run with SIGPIPE, as it ends cat.
TEST_F(generator_run, StandardOutputThatCannotBeWrittenFails) {
  struct shell_case {
    const char* command;  // $0 is the generator
    std::string input;
    std::string err;
    int status;
  };
  // Writing to a closed descriptor gives this error, while /dev/full accepts being opened and then
  // refuses each write for lack of space.
  const std::string closed = message("cannot write standard output: Bad file descriptor");
  const std::string full = message("cannot write standard output: No space left on device");
  // In the dialogue the prompt already fails, so the message speaks of standard output even where
  // the name is /dev/stdout. The last case runs the generator in a subshell that reports its
  // status on standard error: 141 is 128 + 13, the number of SIGPIPE, while the pipeline itself
  // ends with the 0 of head.
  const shell_case cases[] = {
      {"exec \"$0\" 700 - >&-", "", closed, 2},
      {"exec \"$0\" 300 /dev/stdout >&-", "",
       message("cannot write '/dev/stdout': Bad file descriptor"), 2},
      {"exec \"$0\" >&-", "300 /dev/stdout\n", closed, 2},
      {"exec \"$0\" >&-", "300 system.txt\n", closed, 2},
      {"exec \"$0\" > /dev/full", "300 system.txt\n", full, 2},
      {"exec \"$0\" --version > /dev/full", "", full, 2},
      {"exec \"$0\" --help >&-", "", closed, 2},
      {"(\"$0\" 300 -; echo $? >&2) | head -c 1 > /dev/null", "", "141\n", 0},
  };
  for (const shell_case& c : cases) {
    const run_result r =
        run_program("/bin/sh", {"-c", c.command, GEN_TEST_SYSTEM_PATH}, c.input, dir.path());
    EXPECT_EQ(r.err, c.err) << c.command;
    EXPECT_EQ(r.status, c.status) << c.command;
    // With descriptor 1 closed, the next file opened would normally get that number and receive
    // what was meant for standard output. The folder must therefore stay empty, even where the
    // answers name system.txt.
    EXPECT_EQ(list_dir(dir.path()), "") << c.command;
  }
}

// A fault of the file or the machine: the message and status, and the folder holding the old
// file or the whole new one, never a part and never a stray temporary.
struct fault_case {
  const char* label;
  // Runs in the test's own process before the generator starts, and is given the fixture so that
  // it can create files, set modes or mount in the folder.
  std::function<std::string(generator_run&)> prepare;  // "" or why the case cannot run here
  std::vector<std::string> args;                       // none: the dialogue answers `input`
  std::string input;
  run_limits limits;
  content out;
  std::string err;
  int status;
  folder left;
  // Called last with the folder, for what a listing cannot say, such as permission bits, or to
  // undo what `prepare` did to the folder.
  std::function<void(const fs::path&)> also = nullptr;
};

void PrintTo(const fault_case& c, std::ostream* os) {
  *os << c.label;
}

class file_faults : public generator_run, public ::testing::WithParamInterface<fault_case> {};

TEST_P(file_faults, MessageStatusAndWhatIsLeft) {
  const fault_case& c = GetParam();
  // An empty std::function counts as false, so nullptr in a case means that there is nothing to
  // prepare. A reason returned here skips the case, since the machine and not the program is at
  // fault.
  if (c.prepare) {
    if (const std::string why = c.prepare(*this); !why.empty()) GTEST_SKIP() << why;
  }
  const run_result r = run_program(GEN_TEST_SYSTEM_PATH, c.args, c.input, dir.path(), c.limits);
  expect_holds(r.out, c.out, "standard output");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.status, c.status);
  expect_folder(dir.path(), c.left);
  // Still runs when expect_folder has failed, because an ASSERT in there leaves that function
  // only. ReadOnlyFolderKeepsAWritableFile depends on this to get its folder writable again.
  if (c.also) c.also(dir.path());
}

std::function<std::string(generator_run&)> old_file(const std::string& name) {
  // `name` is captured by value: the lambda is stored in the test's parameter and called long
  // after old_file has returned.
  return [name](generator_run& t) {
    write_file(t.file(name), OLD_TEXT);
    return std::string();
  };
}

// A small filesystem holding `name` (and `link.txt` leading to it, where asked), or why there
// cannot be one.
std::function<std::string(generator_run&)> full_filesystem_with(const std::string& name,
                                                                bool link) {
  return [name, link](generator_run& t) {
    std::string why = t.mount_small_filesystem("small");
    // Passes the reason on to the test, which skips. Going on would put the file on the ordinary
    // filesystem, where the system fits and the expected error never comes.
    if (!why.empty()) return why;
    // old_file only builds the function; the second pair of parentheses calls it at once. The file
    // is written while there is still room, so the error comes later, from the new system that
    // does not fit beside it.
    old_file("small/" + name)(t);
    // A relative target counts from the folder of the link, so "small/..." leads from `dir` into
    // the mounted filesystem.
    if (link) fs::create_symlink("small/" + name, t.file("link.txt"));
    return std::string();
  };
}

// Root may write anywhere, so the cases that depend on permissions run as an unprivileged user.
const bool AS_ROOT = geteuid() == 0;

INSTANTIATE_TEST_SUITE_P(
    Faults, file_faults,
    ::testing::Values(
        fault_case{"ReplacesAnExistingFile",
                   [](generator_run& t) {
                     // If the new system were written over the old bytes without cutting the file,
                     // the rest of the five million x's would follow it and change both size and
                     // digest.
                     write_file(t.file("system.txt"), std::string(5'000'000, 'x'));
                     return std::string();
                   },
                   {"100", "system.txt"},
                   "",
                   {},
                   text(""),
                   "",
                   0,
                   {{"system.txt", system_of(100)}}},
        fault_case{"FileSizeLimitKeepsTheOldFile",
                   old_file("system.txt"),
                   {"300", "system.txt"},
                   "",
                   {.file_size_limit = 1 << 20},
                   text(""),
                   message("cannot write 'system.txt': File too large; the old file is kept"),
                   2,
                   {{"system.txt", OLD_DATA}}},
        fault_case{"FileSizeLimitCreatesNothing",
                   nullptr,
                   {},
                   "300 big.txt",
                   {.file_size_limit = 1 << 20},
                   text(BOTH_PROMPTS),
                   message("cannot write 'big.txt': File too large; no file was created"),
                   2,
                   {}},
        fault_case{"FullFilesystem",
                   full_filesystem_with("system.txt", false),
                   {"300", "small/system.txt"},
                   "",
                   {},
                   text(""),
                   message("cannot write 'small/system.txt': No space left on device; the old "
                           "file is kept"),
                   2,
                   {{"small", folder_entry()}, {"small/system.txt", OLD_DATA}}},
        fault_case{"FullFilesystemThroughASymlink",
                   full_filesystem_with("target.txt", true),
                   {"300", "link.txt"},
                   "",
                   {},
                   text(""),
                   message("cannot write 'link.txt': No space left on device; the old file is "
                           "kept"),
                   2,
                   {{"link.txt", symlink_to("small/target.txt")},
                    {"small", folder_entry()},
                    {"small/target.txt", OLD_DATA}}},
        fault_case{"SymlinkIsFollowedAndKept",
                   [](generator_run& t) {
                     fs::create_directory(t.file("sub"));
                     old_file("sub/target.txt")(t);
                     // The link and its target are in different folders on purpose. A rename onto
                     // link.txt would replace the link itself, so the new file has to take the
                     // target's name in `sub`, with the link left as it was.
                     fs::create_symlink("sub/target.txt", t.file("link.txt"));
                     return std::string();
                   },
                   {"100", "link.txt"},
                   "",
                   {},
                   text(""),
                   "",
                   0,
                   {{"link.txt", symlink_to("sub/target.txt")},
                    {"sub", folder_entry()},
                    {"sub/target.txt", system_of(100)}}},
        fault_case{"PermissionBitsAreKept",
                   [](generator_run& t) {
                     old_file("system.txt")(t);
                     // This makes 0604, a mode that the usual umasks do not produce: with 022 a
                     // new file gets 0644. If the replacement simply took the mode of a new file,
                     // the difference would show.
                     fs::permissions(t.file("system.txt"), fs::perms::owner_read |
                                                               fs::perms::owner_write |
                                                               fs::perms::others_read);
                     return std::string();
                   },
                   {"100", "system.txt"},
                   "",
                   {},
                   text(""),
                   "",
                   0,
                   {{"system.txt", system_of(100)}},
                   [](const fs::path& dir) { EXPECT_EQ(mode_of(dir / "system.txt"), 0604u); }},
        fault_case{"NewFileTakesTheUmask",
                   nullptr,
                   {"100", "system.txt"},
                   "",
                   {},
                   text(""),
                   "",
                   0,
                   {{"system.txt", system_of(100)}},
                   [](const fs::path& dir) {
                     // What a plain open with mode 0666 would give: 0644 under a umask of 022. A
                     // temporary made with 0600 and renamed as it is would fail here. The
                     // generator inherits the umask of the test, so asking for it here gives the
                     // right value.
                     EXPECT_EQ(mode_of(dir / "system.txt"), 0666u & ~current_umask());
                   }},
        fault_case{"ReadOnlyFileIsRefusedAndKept",
                   [](generator_run& t) {
                     // The folder is open to everyone, so the mode of the file is the one
                     // obstacle. A rename needs permission on the folder and not on the file it
                     // replaces, so the kernel would let it through; the program has to respect
                     // the read-only file itself.
                     fs::permissions(t.dir.path(), fs::perms::all);
                     old_file("kept.txt")(t);
                     fs::permissions(t.file("kept.txt"), fs::perms::owner_read |
                                                             fs::perms::group_read |
                                                             fs::perms::others_read);
                     return std::string();
                   },
                   {},
                   "100 kept.txt",
                   {.unprivileged = AS_ROOT},
                   text(BOTH_PROMPTS),
                   message("cannot open 'kept.txt': Permission denied; the old file is kept"),
                   2,
                   {{"kept.txt", OLD_DATA}}},
        fault_case{
            "ReadOnlyFolderKeepsAWritableFile",
            [](generator_run& t) {
              old_file("kept.txt")(t);
              fs::permissions(t.file("kept.txt"), fs::perms::all);
              // The reverse of the case before: anyone may write the file, but the folder becomes
              // 0555, so no temporary can be made or renamed in it. The last function of this case
              // gives the owner all rights again, without which an ordinary user could not remove
              // the file from the folder.
              fs::permissions(t.dir.path(), fs::perms::all & ~fs::perms::owner_write &
                                                ~fs::perms::group_write & ~fs::perms::others_write);
              return std::string();
            },
            {"100", "kept.txt"},
            "",
            {.unprivileged = AS_ROOT},
            text(""),
            message("cannot replace 'kept.txt': no permission to write in its folder '.'; the "
                    "old file is kept"),
            2,
            {{"kept.txt", OLD_DATA}},
            [](const fs::path& dir) { fs::permissions(dir, fs::perms::owner_all); }},
        fault_case{"MissingFolder",
                   nullptr,
                   {"100", "no/such/folder.txt"},
                   "",
                   {},
                   text(""),
                   message("cannot open 'no/such/folder.txt': No such file or directory" +
                           NOTHING_CREATED),
                   2,
                   {}},
        fault_case{"Folder",
                   nullptr,
                   {"100", "."},
                   "",
                   {},
                   text(""),
                   message("cannot open '.': Is a directory" + NOTHING_CREATED),
                   2,
                   {}},
        fault_case{"FullDevice",
                   nullptr,
                   {},
                   "100 /dev/full",
                   {},
                   text(BOTH_PROMPTS),
                   message("cannot write '/dev/full': No space left on device"),
                   2,
                   {}},
        fault_case{"AddressSpaceLimit",
                   [](generator_run& t) {
                     old_file("system.txt")(t);
                     // An empty reason lets the case run. Otherwise the test skips with this text,
                     // after the old file has been written, which does no harm.
                     return std::string(ADDRESS_SPACE_UNTRIED);
                   },
                   {"700", "system.txt"},
                   "",
                   {.address_space_limit = 10 << 20},
                   text(""),
                   message("cannot reserve the working set: Cannot allocate memory"),
                   3,
                   {{"system.txt", OLD_DATA}}},
        // Standard output is a file here: the prompts go out before the system is written after
        // them through a descriptor of its own, and neither overwrites the other.
        fault_case{"DevStdoutIntoAFile",
                   nullptr,
                   {},
                   "100 /dev/stdout",
                   {},
                   system_of(100, BOTH_PROMPTS),
                   "",
                   0,
                   {}}),
    [](const auto& info) { return std::string(info.param.label); });

// The system of order 700 as a run that nothing disturbs writes it.
const std::string& whole_700() {
  // A static local is initialized once, on first use, so the tests that need this text share one
  // run of the generator within a process.
  static const std::string whole = [] {
    temp_dir scratch;
    const run_result r = run_command_line({"700", "system.txt"}, scratch.path());
    // An empty string stands for a failed run. Callers assert that it is not empty before they
    // compare with it; otherwise a file cut to nothing would pass for a whole one.
    return r.status == 0 ? read_file(scratch.path() / "system.txt") : std::string();
  }();
  return whole;
}

struct ending_case {
  int signal;
  // Meant to fall inside the writing: 12 MiB is still short of the whole system of order 700, and
  // 0 asks for the signal before any of it is written.
  long long at_bytes;  // how much of the file is written when the signal is sent
};

void PrintTo(const ending_case& c, std::ostream* os) {
  *os << strsignal(c.signal) << " at " << c.at_bytes << " bytes";
}

class ended_from_outside : public generator_run,
                           public ::testing::WithParamInterface<ending_case> {};

TEST_P(ended_from_outside, LeavesTheOldFileOrTheWholeNewOne) {
  const ending_case& c = GetParam();
  ASSERT_FALSE(whole_700().empty());
  write_file(file("system.txt"), OLD_TEXT);
  // A run ended by a signal is reported as 128 plus its number, 143 for SIGTERM. r.signalled is
  // checked as well, so that a program that merely exits with 143 does not pass for one that the
  // signal ended.
  const run_result r = run_command_line({"700", "system.txt"}, dir.path(),
                                        {.signal = c.signal, .signal_at_bytes = c.at_bytes});
  const std::string left = read_file(file("system.txt"));
  // Compared inside EXPECT_TRUE, so that a failure prints a size and not megabytes of numbers.
  EXPECT_TRUE(left == OLD_TEXT || left == whole_700())
      << "the name holds " << left.size() << " bytes";
  // A run that finished before the signal came (a busy machine may be that slow to look) is a
  // whole run.
  EXPECT_TRUE((r.signalled && r.status == 128 + c.signal) || (r.status == 0 && left == whole_700()))
      << r.status;
  // The signal must end the run silently; a message about a failed write, for example, would mean
  // that the program had taken it for an ordinary error.
  EXPECT_EQ(r.err, "");
  // A temporary with a name can outlive SIGKILL only where the kernel has no unnamed files.
  if (c.signal != SIGKILL || has_unnamed_files(dir.path())) {
    EXPECT_EQ(list_dir(dir.path()), "system.txt\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, ended_from_outside,
                         ::testing::Values(ending_case{SIGTERM, 0}, ending_case{SIGTERM, 4 << 20},
                                           ending_case{SIGTERM, 12 << 20}, ending_case{SIGKILL, 0},
                                           ending_case{SIGKILL, 4 << 20},
                                           ending_case{SIGKILL, 12 << 20},
                                           ending_case{SIGINT, 8 << 20},
                                           ending_case{SIGHUP, 8 << 20}),
                         [](const auto& info) {
                           // Gives names such as TERMAt4MiB: the abbreviation comes without its
                           // SIG, and 4 << 20 bytes shifted back by 20 are 4.
                           return std::string(sigabbrev_np(info.param.signal)) + "At" +
                                  std::to_string(info.param.at_bytes >> 20) + "MiB";
                         });

// A signal that ends a run at any moment, with either kind of temporary, leaves the old file or
// the whole new one under the name and nothing beside it. The moments spread over the whole run,
// and over the first microseconds after a temporary takes a name (named: at the start; unnamed:
// at the link before the rename), which inotify shows as it happens.
struct signal_case {
  int signal;
  bool named;  // the temporaries are named files, as on a filesystem without O_TMPFILE
};

void PrintTo(const signal_case& c, std::ostream* os) {
  *os << strsignal(c.signal) << (c.named ? " with named temporaries" : "");
}

// Here the test starts the process itself, without the helpers that run a program to its end,
// because it needs the process id while the run goes on, to send the signal at a moment it chooses
// to the microsecond.
class ended_by_signal : public generator_run, public ::testing::WithParamInterface<signal_case> {
 protected:
  // A sanitizer's program takes seconds to start: there a few runs of a small order, and the
  // release suite makes the full count.
  static constexpr int ORDER = UNDER_SANITIZER ? 100 : 300;
  // Ten runs are ended at 0/10, 1/10 and so on up to 9/10 of the time that an undisturbed run
  // takes.
  static constexpr int RUNS_SPREAD = UNDER_SANITIZER ? 3 : 10;
  static constexpr int RUNS_AT_NAME = UNDER_SANITIZER ? 3 : 10;
  // With ten runs the signal comes 0, 15, 30 and up to 135 microseconds after the name appears,
  // which covers the short time between taking the name and the rename.
  static constexpr auto STEP_AFTER_NAME = std::chrono::microseconds(15);

  // Starts the generator writing system.txt, its messages to `err`.
  pid_t start(const fs::path& err) const {
    const pid_t pid = fork();
    if (pid == 0) {
      if (GetParam().named) {
        // The preloaded library stands between the generator and the system's file calls, so that
        // named temporaries can be tried on a filesystem that has unnamed ones. The variable is
        // set in the child alone, and the test's own process is not affected.
        setenv("LD_PRELOAD", WITHOUT_UNNAMED_FILES_PATH, 1);
        // A sanitizer's runtime wants to be first among the libraries; this one only passes on.
        setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 0);
      }
      const int null = open("/dev/null", O_RDWR);
      // Messages go to a file and not a pipe, so nobody has to read them while the test is busy
      // timing the signal. The file is opened before chdir, so a relative path would still count
      // from the test's folder.
      const int messages = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(messages, STDERR_FILENO);
      // _exit and not exit: the child is a copy of the test process and must not run its exit
      // handlers or write its buffered output a second time. The statuses 126 and 127 are neither
      // 0 nor a signal, so end_one_run reports them as failures.
      if (chdir(dir.path().c_str()) != 0) _exit(126);
      execl(GEN_TEST_SYSTEM_PATH, "gen_test_system", std::to_string(ORDER).c_str(), "system.txt",
            nullptr);
      _exit(127);
    }
    return pid;
  }

  // Waits until a temporary takes a name in the folder, or the run ends; false for the latter.
  static bool wait_for_a_name(int watch, pid_t pid) {
    constexpr int POLL_MILLISECONDS = 5;
    // The bytes are read as inotify_event structures, so the buffer needs their alignment, which a
    // plain char array does not promise.
    alignas(inotify_event) char events[4096];
    for (;;) {
      pollfd ready{watch, POLLIN, 0};
      if (poll(&ready, 1, POLL_MILLISECONDS) > 0) {
        const ssize_t length = read(watch, events, sizeof events);
        // The events have different lengths: each structure is followed by `len` bytes of name,
        // padded with NULs, so the next one starts after both. If read fails, `length` is -1 and
        // the loop is not entered.
        for (ssize_t at = 0; at < length;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          // The temporaries are told by the dot their names begin with. An event about the folder
          // itself has no name and `len` 0, so the length is tested before the first character.
          if (event->len > 0 && event->name[0] == '.') return true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG | WNOWAIT | __WALL) == pid) return false;
    }
  }

  // One run ended `delay` after its start, or after a temporary took a name.
  void end_one_run(std::chrono::microseconds delay, bool after_name) {
    const signal_case& c = GetParam();
    // Written before the watch is set up, so that creating the old file is not among the events.
    write_file(file("system.txt"), OLD_TEXT);
    // Non-blocking, so that a read without events returns at once, and closed on exec, so that the
    // generator does not inherit it.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // The watch stands before the process is started, so no name can appear unseen. The final
    // rename onto system.txt is reported as a move and not as IN_CREATE.
    inotify_add_watch(watch, dir.path().c_str(), IN_CREATE);
    // The messages get a folder of their own: in `dir` their file would show up in the listing at
    // the end and among the events.
    temp_dir capture;
    const pid_t pid = start(capture.path() / "err");
    const auto from = std::chrono::steady_clock::now();
    if (!after_name || wait_for_a_name(watch, pid)) {
      const auto moment = (after_name ? std::chrono::steady_clock::now() : from) + delay;
      // Spins instead of sleeping, because a sleep may wake tens of microseconds late, more than
      // the 15 that separate one run from the next.
      while (std::chrono::steady_clock::now() < moment) {
      }
      // Before the waitpid below, the process id cannot pass to another process, even if the run
      // is over; the signal then has no effect. With a delay of 0 it may arrive before the
      // generator has replaced the forked child, which must leave the old file as well.
      kill(pid, c.signal);
    }
    close(watch);
    int status = 0;
    // Nothing in the folder is looked at before this returns, since until then the run could still
    // write or rename.
    waitpid(pid, &status, 0);
    const std::string left = read_file(file("system.txt"));
    // The size is compared first, so the digest is computed only for a file of the right length.
    const bool whole =
        left.size() == golden(ORDER).bytes && sha256_of_text(left) == golden(ORDER).sha256;
    EXPECT_TRUE(left == OLD_TEXT || whole) << "the name holds " << left.size() << " bytes";
    // A run that finished before the signal came is a whole run.
    EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == c.signal) ||
                (WIFEXITED(status) && WEXITSTATUS(status) == 0 && whole))
        << status;
    EXPECT_EQ(list_dir(dir.path()), "system.txt\n");
    EXPECT_EQ(read_file(capture.path() / "err"), "");
  }
};

TEST_P(ended_by_signal, LeavesNoStrayAndTheOldOrTheWholeNewFile) {
  // How long an undisturbed run takes here, so that the moments spread over all of it.
  const auto begun = std::chrono::steady_clock::now();
  // This run leaves its system under the name; end_one_run puts the old text back before each
  // start.
  ASSERT_EQ(run_command_line({std::to_string(ORDER), "system.txt"}, dir.path()).status, 0);
  const auto run_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begun);
  for (int run = 0; run < RUNS_SPREAD; ++run) {
    SCOPED_TRACE("ended at " + std::to_string(run) + "/" + std::to_string(RUNS_SPREAD) +
                 " of the run");
    // Multiplied before it is divided, so that little is lost in whole microseconds: a run of 50
    // ms is ended at 0, 5, 10 and up to 45 ms.
    end_one_run(run_time * run / RUNS_SPREAD, false);
  }
  for (int run = 0; run < RUNS_AT_NAME; ++run) {
    SCOPED_TRACE("ended " + std::to_string(run * STEP_AFTER_NAME.count()) +
                 " us after a temporary took a name");
    end_one_run(STEP_AFTER_NAME * run, true);
  }
}

// SIGKILL is absent because no program can clean up after it, so a named temporary could stay
// behind; ended_from_outside tries it and allows for that.
INSTANTIATE_TEST_SUITE_P(Signals, ended_by_signal,
                         ::testing::Values(signal_case{SIGTERM, false}, signal_case{SIGINT, false},
                                           signal_case{SIGHUP, false}, signal_case{SIGTERM, true},
                                           signal_case{SIGINT, true}, signal_case{SIGHUP, true}),
                         [](const auto& info) {
                           return std::string(sigabbrev_np(info.param.signal)) +
                                  (info.param.named ? "Named" : "Unnamed");
                         });

// Two runs on one name: each writes its own temporary and renames it whole, so the name holds one
// of the two systems; a run that fails takes nothing from the other.
TEST_F(generator_run, ConcurrentRunsLeaveOneWholeFile) {
  constexpr int ROUNDS = 4;
  for (int round = 0; round < ROUNDS; ++round) {
    // One run goes on in a thread while the other is made by the test itself, so the two overlap.
    // From the second round on they also replace a file that is already there.
    auto first = std::async(std::launch::async, [&] {
      return run_command_line({"300", "system.txt"}, dir.path());
    });
    const run_result second = run_command_line({"100", "system.txt"}, dir.path());
    // Waits for the first run before anything is checked, so that the folder is looked at when
    // both are over.
    const run_result first_result = first.get();
    EXPECT_EQ(first_result.status, 0) << first_result.err;
    EXPECT_EQ(second.status, 0) << second.err;
    const std::string digest = sha256_of_file(file("system.txt"));
    // Either run may be the last to rename, so both digests are right; a file mixed from the two
    // would match neither.
    EXPECT_TRUE(digest == golden(300).sha256 || digest == golden(100).sha256) << "round " << round;
    EXPECT_EQ(list_dir(dir.path()), "system.txt\n");
  }
  auto failing = std::async(std::launch::async, [&] {
    // The limit of 1 MiB is too small for order 300, so this run fails whenever it comes to write,
    // and the order-100 system must stand whichever run ends first.
    return run_command_line({"300", "system.txt"}, dir.path(), {.file_size_limit = 1 << 20});
  });
  const run_result succeeding = run_command_line({"100", "system.txt"}, dir.path());
  EXPECT_EQ(failing.get().status, 2);
  EXPECT_EQ(succeeding.status, 0);
  EXPECT_EQ(sha256_of_file(file("system.txt")), golden(100).sha256);
  EXPECT_EQ(list_dir(dir.path()), "system.txt\n");
}

// What a reader that polls the name sees while a run writes it: the old file, then the whole new
// one, never a file of 0, 3 or 8192 bytes.
TEST_F(generator_run, ReaderPollingTheNameSeesOnlyWholeFiles) {
  // Makes the reference run now; first needed after the polling, it would still be right, but a
  // failure would come to light late.
  ASSERT_FALSE(whole_700().empty());
  write_file(file("system.txt"), OLD_TEXT);
  auto writing = std::async(std::launch::async, [&] {
    return run_command_line({"700", "system.txt"}, dir.path());
  });
  // A set, because the loop sees the same size over and over and the distinct ones are what
  // matters.
  std::set<std::uintmax_t> sizes;
  // Waiting for zero seconds only asks whether the run is over. file_size throws if the name does
  // not exist, so even a short gap between the old file and the new one would fail the test.
  while (writing.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    sizes.insert(fs::file_size(file("system.txt")));
  EXPECT_EQ(writing.get().status, 0);
  // One more look after the end, so that the size of the new file is checked even if the run
  // finished between two polls.
  sizes.insert(fs::file_size(file("system.txt")));
  for (const std::uintmax_t size : sizes)
    EXPECT_TRUE(size == OLD_TEXT.size() || size == whole_700().size()) << size << " bytes";
}

// Wherever memory runs out (the working set, a thread, the writer's buffers), the run says so
// and exits 3 with the old file as it was, or has done the whole job.
TEST_F(generator_run, OutOfMemoryAnywhereKeepsTheOldFile) {
  // The reason is an empty string where the limits can be tried, so its first character decides.
  if (*ADDRESS_SPACE_UNTRIED != '\0') GTEST_SKIP() << ADDRESS_SPACE_UNTRIED;
  ASSERT_FALSE(whole_700().empty());
  // Eight limits, from 12 to 40 MiB in steps of 4, let the memory run out at different points of
  // the run, or not at all. The 10 MiB of the AddressSpaceLimit case fail already at the working
  // set.
  for (long megabytes = 12; megabytes <= 40; megabytes += 4) {
    SCOPED_TRACE(std::to_string(megabytes) + " MiB of address space");
    write_file(file("system.txt"), OLD_TEXT);
    const run_result r = run_command_line({"700", "system.txt"}, dir.path(),
                                          {.address_space_limit = megabytes << 20});
    const std::string left = read_file(file("system.txt"));
    // A limit that proves large enough is no failure, but then the file must be complete: success
    // may not be reported for a part.
    if (r.status == 0) {
      EXPECT_TRUE(left == whole_700());
    } else {
      EXPECT_EQ(r.status, 3);
      EXPECT_TRUE(r.err == message("out of memory") ||
                  r.err == message("cannot reserve the working set: Cannot allocate memory"))
          << r.err;
      // Memory may run out when a temporary already exists; the old text must still be under the
      // name, and the listing below shows that the temporary is gone.
      EXPECT_EQ(left, OLD_TEXT);
    }
    EXPECT_EQ(list_dir(dir.path()), "system.txt\n");
  }
}

}  // namespace
