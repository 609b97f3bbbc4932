// The C interface as a C caller meets it: the checker's texts of an answer, the sweep that calls
// back on several jobs, and each bad call given its status and its reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "gen_test_system/gen_test_system.h"
#include "gen_test_system/gen_test_system_c.h"
#include "test_support.h"

namespace gts = gen_test_system;

namespace {

// Puts the same systems and files through the C calls and the C++ ones and expects equal texts,
// findings, values and condition. One parameterised suite holds both reads to a table of expected
// findings; another takes the C++ read itself as the yardstick for the C read of a full-size file.
// The sweep tests pass c_solve to gts_sweep and steer it through the c_solver it gets as context,
// and the last suite makes one bad call per case. The gts_system and gts_answer structs built here
// only point into vectors of the test, so those vectors must outlive the calls.
struct c_system {
  explicit c_system(int order) : s(made(order)) {}
  gts::test_system s;
  // The pointers lead into this object's own vectors, so a view is good only while the c_system
  // lives and its vectors are not resized. The condition goes over as 0.0 and the options as null:
  // neither is known from the view.
  gts_system view() const { return {s.order, s.m.data(), s.b.data(), s.x.data(), 0.0, nullptr}; }
};

// A text asked for as the header says: its length first, then a buffer of that length and one.
std::string c_text(gts_status (*call)(const gts_answer*, char*, size_t, size_t*, gts_error*),
                   const gts_answer& answer) {
  gts_error error;
  std::size_t length = 0;
  EXPECT_EQ(call(&answer, nullptr, 0, &length, &error), GTS_OK) << error.message;
  // The length leaves out the terminating null character, hence one byte more here and the resize
  // below that drops it again.
  std::string text(length + 1, '\0');
  std::size_t again = 0;
  EXPECT_EQ(call(&answer, text.data(), text.size(), &again, &error), GTS_OK) << error.message;
  // Both calls must count the same length, or a caller who sized a buffer by the first would find
  // it too short for the second.
  EXPECT_EQ(again, length);
  text.resize(length);
  return text;
}

TEST(c_interface, AnswerJsonAndSvgAreTheCheckersTexts) {
  const c_system c(100);
  const gts_system system = c.view();
  // The known x serves as the answer, so the verdict to expect is PASSED. There is no file report,
  // and the JSON is still expected to call the system this build's. The closing 1 is the
  // counterpart of findings.reference below.
  const gts_answer answer{&system, "made 100", nullptr, c.s.x.data(), c.s.x.size(), 1};
  const std::vector<double> x_hat = c.s.x;
  gts::check_findings findings;
  findings.system_name = "made 100";
  findings.system = &c.s;
  findings.solution = &x_hat;
  findings.reference = true;
  std::string svg;
  // The C++ calls return an error that converts to true when something went wrong, so success is
  // tested with FALSE throughout.
  ASSERT_FALSE(gts::svg_picture(findings, svg));
  EXPECT_EQ(c_text(gts_answer_svg, answer), svg);
  const std::string json = c_text(gts_answer_json, answer);
  // The picture is compared whole, the JSON only by these fragments, so other fields of the report
  // can change without touching this test.
  for (const char* part : {"\"system_file\": \"made 100\"", "\"same_as_this_build\": true",
                           "\"reference\": {", "\"verdict\": \"PASSED\""})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
}

// A system below the rule's orders, sized, made and reported through C with its options, which
// the report names and its verdict is judged by (single precision: u = 2^-24).
TEST(c_interface, SystemOfOptionsIsSizedMadeAndReportedWithThem) {
  // The initializer also fills in the struct's size, which the library compares with its own; a
  // struct set up by hand would be refused, as the OptionsOfAnotherSize case shows.
  gts_options options = GTS_OPTIONS_INIT;
  options.condition = 1e3;
  options.solution = GTS_SOLUTION_ONES;
  options.precision = GTS_PRECISION_SINGLE;
  const int order = 40;
  std::size_t m_length = 0, vector_length = 0;
  gts_error error;
  // gts_sizes is given no options, so it has to accept 40 although the rule's solution starts at
  // order 100. The lengths are 40 * 40 = 1600 for M and 40 for each vector.
  ASSERT_EQ(gts_sizes(order, &m_length, &vector_length, &error), GTS_OK) << error.message;
  ASSERT_EQ(m_length, 1600U);
  ASSERT_EQ(vector_length, 40U);
  std::vector<double> m(m_length), b(vector_length), x(vector_length);
  ASSERT_EQ(gts_make(order, &options, 0, m.data(), b.data(), x.data(), &error), GTS_OK)
      << error.message;
  // The options travel with the system, since the arrays alone do not say that the precision was
  // single.
  const gts_system system{order, m.data(), b.data(), x.data(), 0.0, &options};
  const gts_answer answer{&system, "ones 40", nullptr, x.data(), x.size(), 0};
  const std::string json = c_text(gts_answer_json, answer);
  for (const char* part : {"\"system\": {", "\"precision\": \"single\"", "\"verdict\": \"PASSED\""})
    EXPECT_NE(json.find(part), std::string::npos) << part << " in " << json;
  // 701 is above the capacity of every matrix, so no choice of options could make it an order
  // served.
  EXPECT_EQ(gts_sizes(gts::MAX_ORDER + 1, &m_length, &vector_length, &error), GTS_ARGUMENT);
}

// ---- The same findings through every face: tests/odd_files.txt, here through C++ and C; the
// Python suite reads the same table through Python and Fortran. ----

struct finding {
  // What one read of a file came to, in a form both interfaces can fill. The status is a number
  // because the table holds one number for the C++ error kind and the C status alike.
  int status = 0;
  // The line of the error if the file was refused, otherwise the line of the first difference from
  // this build's file.
  long line = 0;
  bool same = false;
  bool line_feed = false;
  // Stays -1 for a refused file, because both faces return before they score an answer.
  int non_finite = -1;
  std::string reason;
  // Defaulted, so a member added to the struct is compared from then on without a change here.
  bool operator==(const finding&) const = default;
};

// googletest finds this by the type of its argument, so it must stay in the namespace of finding;
// without it a failed comparison would print the struct as raw bytes.
void PrintTo(const finding& f, std::ostream* os) {
  *os << "status " << f.status << ", line " << f.line << ", same " << f.same << ", line feed "
      << f.line_feed << ", non-finite " << f.non_finite << ": " << f.reason;
}

// One row of the table. The name becomes part of a test's name, so it must be unique and made of
// letters, digits and underscores; the recipe is what odd_file_made and odd_answer act on.
struct odd_file {
  std::string name;
  std::string recipe;
  finding expected;
};

void PrintTo(const odd_file& c, std::ostream* os) {
  *os << c.name;
}

// Runs while the parameterised tests are being registered, before any of them starts. A table that
// cannot be opened gives an empty list, not an error at this point.
std::vector<odd_file> odd_files() {
  std::ifstream table(TESTS_DIR "/odd_files.txt");
  std::vector<odd_file> cases;
  for (std::string line; std::getline(table, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    odd_file c;
    finding& f = c.expected;
    // Fields are separated by blanks, and the two flags must be written 0 or 1, as a stream reads
    // a bool by default.
    fields >> c.name >> c.recipe >> f.status >> f.line >> f.same >> f.line_feed >> f.non_finite;
    // The reason is the rest of the line, since it may contain blanks itself; std::ws first skips
    // those in front of it. A row that ends before it leaves the reason empty.
    std::getline(fields >> std::ws, f.reason);
    cases.push_back(c);
  }
  return cases;
}

// The lowest order the rule serves. The period in fill_solution is 100 / 100 = 1 here, so i % 1 +
// 1 makes each entry of that x equal to 1.
constexpr int ODD_ORDER = 100;
// Must stay below ODD_ORDER, as odd_answer uses it as an index without a check.
constexpr std::size_t NAN_INDEX = 7;

// The file of a recipe, in `folder`, from the system of ODD_ORDER.
std::string odd_file_made(const std::string& recipe, const std::filesystem::path& folder) {
  // The recipe doubles as the file's name, so it has to be usable as one.
  const std::string path = (folder / (recipe + ".txt")).string();
  // A recipe that matches none of the branches below, such as as_written or nan_answer, leaves the
  // file as the library wrote it.
  gts::test_system s = made(ODD_ORDER);
  if (recipe == "doubled") {
    // Each product and each partial sum doubled exactly: b = M x still holds bit for bit.
    for (double& v : s.m) v *= 2;
    for (double& v : s.b) v *= 2;
  }
  EXPECT_FALSE(gts::write_test_system(s, path));
  std::string text = read_file(path);
  if (recipe == "line_feed") text += '\n';
  if (recipe == "damaged") {
    std::size_t at = 0;
    for (int line = 1; line < 5; ++line) at = text.find('\n', at) + 1;
    text[text.find('e', at)] = 'x';
  }
  write_file(path, text);
  return path;
}

// The answer scored against each file: the known x, not a number at NAN_INDEX for nan_answer.
std::vector<double> odd_answer(const std::string& recipe, std::vector<double> x) {
  // The vector was taken by value, so the entry is spoilt in a copy and the system's known x stays
  // whole for the scoring.
  if (recipe == "nan_answer") x[NAN_INDEX] = std::nan("");
  return x;
}

// The reason as the table words it, from the report's JSON.
std::string reason_of(const std::string& json, const finding& f) {
  // Finds the first string value under a key by plain search. The text before the value is the key
  // with two quotes, a colon, a blank and the opening quote: for verdict, 7 + 5 = 12 characters.
  // The value ends at the next quote, so one holding an escaped quote would be cut there. A
  // missing key gives an empty string.
  const auto value = [&json](const std::string& key) {
    const std::size_t at = json.find("\"" + key + "\": \"");
    if (at == std::string::npos) return std::string();
    const std::size_t begin = at + key.size() + 5;
    return json.substr(begin, json.find('"', begin) - begin);
  };
  // A file that is this build's has no difference to report, so its verdict stands as the reason
  // instead.
  return f.same ? value("verdict") : value("difference");
}

// Reads, scores and reports a file through C++. A refused file ends early with its message as the
// reason; for a valid one the reason comes out of the JSON report. c_face takes the same steps in
// the same order, and a change to one needs its match in the other.
finding cxx_face(const std::string& path, const std::string& recipe) {
  finding f;
  gts::test_system s;
  gts::file_report report;
  const gts::error e = gts::read_test_system(path, s, &report);
  // The cast works only while the C++ error kinds and the C statuses carry the same numbers.
  f.status = static_cast<int>(e.what);
  f.same = report.same_as_this_build;
  f.line_feed = report.final_line_feed;
  f.line = e ? e.line : report.first_difference_line;
  if (e) {
    f.reason = e.message;
    return f;
  }
  const std::vector<double> x_hat = odd_answer(recipe, s.x);
  gts::score score;
  // An answer with an entry that is not a number must still be scored without an error: the entry
  // is a finding about the answer, not a failure of the call.
  EXPECT_FALSE(gts::score_solution(s, x_hat, score));
  f.non_finite = score.first_non_finite;
  // The findings hold the addresses of s and x_hat, so both must live until json_report has
  // returned.
  gts::check_findings findings;
  findings.system = &s;
  findings.file = report;
  findings.solution = &x_hat;
  std::string json;
  EXPECT_FALSE(gts::json_report(findings, json));
  f.reason = reason_of(json, f);
  return f;
}

// The C counterpart of cxx_face. The checks are EXPECT because googletest's ASSERT can stand only
// in a function that returns void.
finding c_face(const std::string& path, const std::string& recipe) {
  finding f;
  gts_error error;
  gts_reader* reader = nullptr;
  int order = 0;
  // Opening comes first because it yields the order, and the buffers for the check cannot be sized
  // without it.
  EXPECT_EQ(gts_reader_open(path.c_str(), &reader, &order, &error), GTS_OK);
  std::vector<double> m(static_cast<std::size_t>(order * order)), b(order), x(order);
  gts_file_report report{};
  f.status = gts_reader_check(reader, 0, nullptr, m.data(), b.data(), x.data(), &report, &error);
  // The reader can go before the results are used: m, b, x and the report all belong to this
  // function.
  gts_reader_close(reader);
  f.same = report.same_as_this_build != 0;
  f.line_feed = report.final_line_feed != 0;
  f.line = f.status != GTS_OK ? error.line : report.first_difference_line;
  if (f.status != GTS_OK) {
    f.reason = error.message;
    return f;
  }
  // Unlike c_system's view, this passes on the condition that the check put in its report.
  const gts_system system{order, m.data(), b.data(), x.data(), report.condition, nullptr};
  const std::vector<double> x_hat = odd_answer(recipe, x);
  gts_score score;
  EXPECT_EQ(gts_score_solution(&system, x_hat.data(), x_hat.size(), &score, &error), GTS_OK);
  f.non_finite = score.first_non_finite;
  const gts_answer answer{&system, nullptr, &report, x_hat.data(), x_hat.size(), 0};
  f.reason = reason_of(c_text(gts_answer_json, answer), f);
  return f;
}

class odd_files_faces : public ::testing::TestWithParam<odd_file> {};

// Each face is compared with the table's row, so when both pass they also agree with each other,
// and a failure shows which of them strayed.
TEST_P(odd_files_faces, CxxAndCFindTheTablesFindings) {
  const temp_dir dir;
  const std::string path = odd_file_made(GetParam().recipe, dir.path());
  finding expected = GetParam().expected;
  for (const finding& found :
       {cxx_face(path, GetParam().recipe), c_face(path, GetParam().recipe)}) {
    // The cut is made in a copy, the loop's element being const. A message shorter than the
    // table's text is padded with null characters by the resize, so it still compares unequal.
    finding compared = found;
    // An invalid file's message is longer than the table's beginning of it.
    if (compared.status != GTS_OK) compared.reason.resize(expected.reason.size());
    EXPECT_EQ(compared, expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, odd_files_faces, ::testing::ValuesIn(odd_files()),
                         [](const auto& info) { return info.param.name; });

// The C read of the largest order fills the caller's buffers without a copy between stages:
// from a file, compared with the system built while the file is read; from standard input, built
// in the buffers while it is compared. A file of this build gives gts_make's system bit for bit,
// and any other the C++ read's verdict, line and values, also where the rows went to the
// caller's room for M as they were found, before the file was known to be this build's.
struct full_order_read {
  // Used as the test's name, so it is limited to letters, digits and underscores and must be
  // unique among the cases.
  const char* name;
  bool standard_input;
  // "", "line feed" (valid, not this build's), "order" (the order spelled with a leading zero),
  // "digit" (invalid), "late digit" (b's last record: invalid), "truncated", or "claimed" (the
  // records of the order below, under the first line of this one)
  const char* change;
  // Room for M given to gts_reader_open_into: "" none, "same" the buffer then checked into,
  // "other" room of its own, the check given other buffers.
  const char* room = "";
};

class full_order_reads : public ::testing::TestWithParam<full_order_read> {};

// The file through gts_reader_open (or gts_reader_open_into with room for the largest M) and
// gts_reader_check, from standard input where asked.
gts_status c_read(const std::string& path, bool standard_input, const std::string& room,
                  std::vector<double>& m, std::vector<double>& b, std::vector<double>& x,
                  gts_file_report& report, gts_error& error) {
  // Descriptor 0 is pointed at the file for the opening alone and put back before gts_reader_check
  // runs. The check therefore cannot count on standard input still being the file, and the tests
  // after this one find it as it was.
  const int saved = dup(STDIN_FILENO);
  if (standard_input) {
    const int file = open(path.c_str(), O_RDONLY);
    dup2(file, STDIN_FILENO);
    close(file);
  }
  gts_reader* reader = nullptr;
  int order = 0;
  const std::size_t largest = std::size_t{gts::MAX_ORDER} * gts::MAX_ORDER;
  // Holds storage only for the room called other. It is declared at function level because the
  // reader may go on using that room until it is closed.
  std::vector<double> own(room == "other" ? largest : 0, -1.0);
  if (room == "same") m.assign(largest, -1.0);
  const char* const name = standard_input ? "-" : path.c_str();
  // Not used when room is empty: the plain gts_reader_open is called then.
  double* const given = room == "same" ? m.data() : own.data();
  const gts_status opened =
      room.empty() ? gts_reader_open(name, &reader, &order, &error)
                   : gts_reader_open_into(name, given, largest, &reader, &order, &error);
  dup2(saved, STDIN_FILENO);
  close(saved);
  if (opened != GTS_OK) return opened;
  // Kept where the room was given: its rows are the reader's as much as the check's.
  if (room != "same") m.assign(static_cast<std::size_t>(order) * order, -1.0);
  // For the room called same this can only shrink the vector, from 700 * 700 entries to order *
  // order. Shrinking never moves a vector's storage, so the address the reader was given stays
  // valid.
  m.resize(static_cast<std::size_t>(order) * order);
  // The filler shows up if an entry is never written: no x made by fill_solution holds a value
  // below 1.
  b.assign(order, -1.0);
  x.assign(order, -1.0);
  const gts_status checked =
      gts_reader_check(reader, 0, nullptr, m.data(), b.data(), x.data(), &report, &error);
  gts_reader_close(reader);
  return checked;
}

TEST_P(full_order_reads, GiveTheCxxReadsSystemAndVerdict) {
  const temp_dir dir;
  const std::string path = dir.path() / "s.txt";
  const std::string change = GetParam().change;
  const int written = change == "claimed" ? gts::MAX_ORDER - 1 : gts::MAX_ORDER;
  ASSERT_FALSE(gts::write_test_system(written, path));
  std::string text = read_file(path);
  // At most one change applies, and an empty one leaves the text alone. The two that use ^= 1 flip
  // the lowest bit of a digit's character, which gives another digit: 4 becomes 5 and 9 becomes 8.
  // The record thus still reads as a number and only its value is wrong.
  if (change == "line feed") text += "\n";
  if (change == "order") text.insert(0, "0");
  // A digit of M[699][0]: M is then not symmetric.
  if (change == "digit") text[text.find("699   0 ") + 12] ^= 1;
  // The last digit of b's last value's mantissa: b is then not M x.
  if (change == "late digit") text[text.size() - 6] ^= 1;
  if (change == "truncated") text.resize(text.size() - 1000);
  // Only the characters before the first line feed are replaced: 699 becomes 700, while the
  // records below remain those of order 699.
  if (change == "claimed") text.replace(0, text.find('\n'), std::to_string(gts::MAX_ORDER));
  write_file(path, text);
  gts::test_system expected;
  gts::file_report expected_report;
  // The expectations come from the C++ read of the same file, so the test asserts agreement and
  // not which changes are refused.
  const gts::error e = gts::read_test_system(path, expected, &expected_report);
  std::vector<double> m, b, x;
  gts_file_report report{};
  gts_error error;
  const gts_status status =
      c_read(path, GetParam().standard_input, GetParam().room, m, b, x, report, error);
  // Stops here on a disagreement, since the branches below assume that both reads succeeded or
  // both failed.
  ASSERT_EQ(status != GTS_OK, static_cast<bool>(e)) << error.message;
  EXPECT_EQ(report.same_as_this_build != 0, expected_report.same_as_this_build);
  EXPECT_EQ(report.first_difference_line, expected_report.first_difference_line);
  // After a refusal only the line and the message are compared; nothing is expected of what the
  // buffers hold by then.
  if (e) {
    EXPECT_EQ(error.line, e.line);
    EXPECT_EQ(std::string(error.message), e.message);
    return;
  }
  EXPECT_EQ(m, expected.m);
  EXPECT_EQ(b, expected.b);
  EXPECT_EQ(x, expected.x);
  // Compared without a tolerance: the two reads must arrive at the same norms to the last bit.
  EXPECT_EQ(report.m_norm, expected_report.m_norm);
  EXPECT_EQ(report.b_norm, expected_report.b_norm);
  // Only the unchanged file can be held to a freshly made system as well. The local variable hides
  // the helper function made inside this block.
  if (change.empty()) {
    gts::test_system made;
    ASSERT_FALSE(gts::make_test_system(gts::MAX_ORDER, made));
    EXPECT_EQ(m, made.m);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, full_order_reads,
    ::testing::Values(full_order_read{"file", false, ""},
                      full_order_read{"standard_input", true, ""},
                      full_order_read{"file_line_feed", false, "line feed"},
                      full_order_read{"standard_input_line_feed", true, "line feed"},
                      full_order_read{"file_order_spelled", false, "order"},
                      full_order_read{"file_digit", false, "digit"},
                      full_order_read{"standard_input_digit", true, "digit"},
                      full_order_read{"into_room", false, "", "same"},
                      full_order_read{"into_room_checked_elsewhere", false, "", "other"},
                      full_order_read{"into_room_line_feed", false, "line feed", "same"},
                      full_order_read{"into_room_late_digit", false, "late digit", "same"},
                      full_order_read{"into_room_truncated", false, "truncated", "same"},
                      full_order_read{"into_room_claimed", false, "claimed", "same"},
                      full_order_read{"standard_input_into_room", true, "", "same"},
                      full_order_read{"standard_input_into_room_late_digit", true, "late digit",
                                      "same"}),
    [](const auto& info) { return std::string(info.param.name); });

// kappa_1 left to be estimated by the C read of this build's own file comes on demand as the
// C++ read gives it.
TEST(c_interface, ConditionOnDemandIsTheCxxReadsCondition) {
  const temp_dir dir;
  // as_written is none of the recipes odd_file_made acts on, so this is the file exactly as the
  // library wrote it.
  const std::string path = odd_file_made("as_written", dir.path());
  gts::test_system read;
  ASSERT_FALSE(gts::read_test_system(path, read));
  const c_system c(ODD_ORDER);
  const gts_system system = c.view();
  double condition = 0.0;
  gts_error error;
  ASSERT_EQ(gts_condition(&system, &condition, &error), GTS_OK) << error.message;
  // Shows that the C++ read did supply a condition; without this, two values left at zero would
  // pass as equal.
  EXPECT_GT(read.condition, 1.0);
  EXPECT_EQ(condition, read.condition);
}

// The callback's context: how it answers, and which orders it was called for.
struct c_solver {
  // Zero fails no solve, as none of the sweeps here has an order 0.
  int failing_order = 0;
  // GTS_SOLUTION costs the sweep one row, whereas any other failing status tried here ends it.
  gts_status failing_status = GTS_SOLUTION;
  // Atomic because a sweep on two jobs may run c_solve on two threads at once.
  std::atomic<int> calls{0};
  int stopping_order = 0;  // the order whose solve sets the stop word
  // A plain int, since its address is handed over as the stop word of the sweep's options; c_solve
  // therefore writes it with an atomic store.
  int stop = 0;
};

// Answers with the known x, which scores an error of exactly zero, unless the order is the one to
// fail. Setting the stop word does not keep it from answering, so the order under way can still be
// finished.
gts_status c_solve(void* context, const gts_system* system, double* x, gts_error* error) {
  auto& solver = *static_cast<c_solver*>(context);
  ++solver.calls;
  if (system->order == solver.stopping_order) __atomic_store_n(&solver.stop, 1, __ATOMIC_RELEASE);
  if (system->order == solver.failing_order) {
    std::snprintf(error->message, sizeof error->message, "no answer for %d", system->order);
    return solver.failing_status;
  }
  std::copy(system->x, system->x + system->order, x);
  return GTS_OK;
}

TEST(c_interface, SweepCallsBackOnTwoJobsAndFailsOneRow) {
  const std::vector<int> orders = {100, 101, 102};
  std::vector<gts_sweep_row> rows(orders.size());
  c_solver solver;
  solver.failing_order = 101;
  gts_error error;
  std::size_t done = 0;
  gts_sweep_options options = GTS_SWEEP_OPTIONS_INIT;
  options.jobs = 2;
  options.threads = 1;
  // A solver that gives no answer for one order is a result of the sweep, not an error of the
  // call, so GTS_OK is expected although a row failed.
  ASSERT_EQ(gts_sweep(orders.data(), orders.size(), &options, c_solve, &solver, rows.data(), &done,
                      &error),
            GTS_OK)
      << error.message;
  ASSERT_EQ(done, orders.size());
  EXPECT_EQ(solver.calls.load(), 3);
  // Rows must stand in the order the caller listed, whichever job finishes first.
  for (std::size_t i = 0; i < orders.size(); ++i) {
    SCOPED_TRACE(orders[i]);
    EXPECT_EQ(rows[i].order, orders[i]);
    EXPECT_GT(rows[i].condition, 1.0);
    EXPECT_EQ(rows[i].passed, orders[i] != 101);
    EXPECT_EQ(rows[i].cause, orders[i] != 101 ? GTS_FAILURE_NONE : GTS_FAILURE_SOLVER);
  }
  EXPECT_FALSE(rows[1].solved);
  EXPECT_STREQ(rows[1].failure, "no answer for 101");
  EXPECT_EQ(rows[0].figures.largest_error, 0.0);
  // The same two steps as in c_text, first the length and then the text, written out because the
  // sweep's call takes rows and a count.
  std::size_t length = 0;
  ASSERT_EQ(gts_sweep_json(rows.data(), rows.size(), nullptr, 0, &length, &error), GTS_OK);
  std::string json(length + 1, '\0');
  ASSERT_EQ(gts_sweep_json(rows.data(), rows.size(), json.data(), json.size(), &length, &error),
            GTS_OK);
  EXPECT_NE(json.find("\"failed\": 1"), std::string::npos) << json;
  EXPECT_NE(json.find("\"failure\": \"no answer for 101\""), std::string::npos) << json;
}

// A row for each condition, the condition asked in its options, and the system given to the solver
// made of them: its known x is the drawn one, so copying it scores as exact.
TEST(c_interface, SweepOverConditionsGivesARowForEachAndTheSolverItsOptions) {
  const int order = 100;
  const double conditions[] = {1e2, 1e6};
  // One order times two conditions makes two rows, so the room depends on both counts.
  std::vector<gts_sweep_row> rows(2);
  c_solver solver;
  gts_options system = GTS_OPTIONS_INIT;
  system.solution = GTS_SOLUTION_RANDOM;
  system.seed = 7;
  gts_sweep_options options = GTS_SWEEP_OPTIONS_INIT;
  // The options keep only the addresses of system and conditions, and both must outlive the sweep.
  options.system = &system;
  options.conditions = conditions;
  options.condition_count = 2;
  gts_error error;
  std::size_t done = 0;
  ASSERT_EQ(gts_sweep(&order, 1, &options, c_solve, &solver, rows.data(), &done, &error), GTS_OK)
      << error.message;
  ASSERT_EQ(done, 2U);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(conditions[i]);
    EXPECT_EQ(rows[i].order, order);
    EXPECT_EQ(rows[i].options.condition, conditions[i]);
    EXPECT_EQ(rows[i].options.seed, 7U);
    EXPECT_EQ(rows[i].options.solution, GTS_SOLUTION_RANDOM);
    EXPECT_TRUE(rows[i].passed);
    EXPECT_EQ(rows[i].figures.largest_error, 0.0);
    // kappa_1 and kappa_2 of a symmetric M stay within a factor n of each other.
    EXPECT_GT(rows[i].condition, conditions[i] / order);
    // At order 100 the bounds are 1 to 1e4 for the first row and 1e4 to 1e8 for the second. They
    // do not overlap, so rows given in the wrong order would fail.
    EXPECT_LT(rows[i].condition, conditions[i] * order);
  }
}

TEST(c_interface, SolverStatusOtherThanSolutionStopsTheSweep) {
  const std::vector<int> orders = {100, 101, 102};
  std::vector<gts_sweep_row> rows(orders.size());
  c_solver solver;
  solver.failing_order = 101;
  solver.failing_status = GTS_ARGUMENT;
  gts_error error;
  // Starts at a value the sweep cannot leave behind by chance, so the count of 1 below proves that
  // it was written on failure too.
  std::size_t done = 9;
  EXPECT_EQ(gts_sweep(orders.data(), orders.size(), nullptr, c_solve, &solver, rows.data(), &done,
                      &error),
            GTS_ARGUMENT);
  EXPECT_STREQ(error.message, "no answer for 101");
  EXPECT_EQ(done, 1U);
  EXPECT_EQ(rows[0].order, 100);
  // Two calls mean that 102 never reached the solver. That holds only while null options run one
  // order at a time.
  EXPECT_EQ(solver.calls.load(), 2);
}

TEST(c_interface, StopWordEndsTheSweepOnceTheOrderUnderWayIsDone) {
  const std::vector<int> orders = {100, 101, 102, 103};
  std::vector<gts_sweep_row> rows(orders.size());
  c_solver solver;
  solver.stopping_order = 101;
  gts_sweep_options options = GTS_SWEEP_OPTIONS_INIT;
  options.stop = &solver.stop;
  gts_error error;
  std::size_t done = 0;
  EXPECT_EQ(gts_sweep(orders.data(), orders.size(), &options, c_solve, &solver, rows.data(), &done,
                      &error),
            GTS_ARGUMENT);
  EXPECT_STREQ(error.message, "the sweep was stopped");
  // The stop word is set during the solve of 101, and that row still counts: 100 and 101 are done,
  // while 102 and 103 are never handed to the solver.
  EXPECT_EQ(done, 2U);
  EXPECT_EQ(rows[1].order, 101);
  EXPECT_EQ(solver.calls.load(), 2);
}

// One bad call with what must come back. The label names the test, and says is a piece of the
// message, so its wording can change around that piece.
struct refused_c_call {
  const char* label;
  // Each lambda has a type of its own; std::function lets them all sit in one list of cases.
  std::function<gts_status(gts_error&)> call;
  gts_status status;
  const char* says;
};

void PrintTo(const refused_c_call& c, std::ostream* os) {
  *os << c.label;
}

class refused_c : public ::testing::TestWithParam<refused_c_call> {};

TEST_P(refused_c, GivesItsStatusAndSaysWhy) {
  gts_error error;
  EXPECT_EQ(GetParam().call(error), GetParam().status);
  // The status must be in the error struct as well as in the return value, for a caller that keeps
  // only one of them.
  EXPECT_EQ(error.status, GetParam().status);
  EXPECT_NE(std::string(error.message).find(GetParam().says), std::string::npos) << error.message;
}

// Fills the buffer with a known letter, so that a refused call which wrote even part of its text
// is noticed. A capacity of 0 goes over with a null buffer, the form that asks for the length.
gts_status answer_json_into(const gts_answer* answer, std::size_t capacity, gts_error& error) {
  std::string text(capacity, 'k');
  std::size_t length = 0;
  const gts_status status =
      gts_answer_json(answer, capacity > 0 ? text.data() : nullptr, capacity, &length, &error);
  // A refused buffer is left as it was.
  if (status != GTS_OK) {
    EXPECT_EQ(text, std::string(capacity, 'k'));
  }
  return status;
}

gts_status answer_call(gts_status (*call)(const gts_answer*, char*, size_t, size_t*, gts_error*),
                       const double* x_hat, std::size_t length, gts_error& error,
                       bool with_length = true) {
  // Static, so the system is made once, on the first call, and the later cases share it. Nothing
  // may change it in between.
  static const c_system c(100);
  const gts_system system = c.view();
  const gts_answer answer{&system, nullptr, nullptr, x_hat, length, 0};
  std::size_t needed = 0;
  return call(&answer, nullptr, 0, with_length ? &needed : nullptr, &error);
}

// Passes its arguments on unchecked, so that each case can spoil exactly one of them and the
// refusal can be laid to that one.
gts_status swept(const int* orders, std::size_t count, int jobs, gts_solve_function solve,
                 gts_sweep_row* rows, std::size_t* done, gts_error& error) {
  c_solver solver;
  gts_sweep_options options = GTS_SWEEP_OPTIONS_INIT;
  options.jobs = jobs;
  return gts_sweep(orders, count, &options, solve, &solver, rows, done, &error);
}

gts_status made_of(const gts_options& options, gts_error& error) {
  // The buffers are right for order 100, which leaves the options as the only ground for a
  // refusal.
  std::vector<double> m(100 * 100), b(100), x(100);
  return gts_make(100, &options, 0, m.data(), b.data(), x.data(), &error);
}

gts_status swept_with(const gts_sweep_options& options, gts_error& error) {
  const int order = 100;
  gts_sweep_row row;
  std::size_t done = 0;
  c_solver solver;
  return gts_sweep(&order, 1, &options, c_solve, &solver, &row, &done, &error);
}

// At namespace scope, where lambdas that capture nothing can name them.
const std::vector<double> ones_100(100, 1.0);
const int order_100 = 100;
const int order_99 = 99;
gts_sweep_row row_room;
std::size_t done_room = 0;

INSTANTIATE_TEST_SUITE_P(
    Calls, refused_c,
    ::testing::Values(
        refused_c_call{
            "AnswerJsonOfNoAnswer",
            [](gts_error& e) { return gts_answer_json(nullptr, nullptr, 0, nullptr, &e); },
            GTS_ARGUMENT, "NULL"},
        refused_c_call{
            "AnswerJsonWithoutLength",
            [](gts_error& e) { return answer_call(gts_answer_json, nullptr, 0, e, false); },
            GTS_ARGUMENT, "the length is NULL"},
        refused_c_call{"AnswerJsonIntoAShortBuffer",
                       [](gts_error& e) {
                         static const c_system c(100);
                         const gts_system system = c.view();
                         const gts_answer answer{&system, nullptr, nullptr, nullptr, 0, 0};
                         // 16 bytes cannot hold the report, and answer_json_into also checks that
                         // they are left untouched.
                         return answer_json_into(&answer, 16, e);
                       },
                       GTS_ARGUMENT, "the buffer holds 16 bytes"},
        refused_c_call{"AnswerJsonIntoNoBuffer",
                       [](gts_error& e) {
                         static const c_system c(100);
                         const gts_system system = c.view();
                         const gts_answer answer{&system, nullptr, nullptr, nullptr, 0, 0};
                         std::size_t length = 0;
                         // A null buffer is accepted only with a capacity of 0, as the request for
                         // the length; with 100 it is a mistake of the caller.
                         return gts_answer_json(&answer, nullptr, 100, &length, &e);
                       },
                       GTS_ARGUMENT, "the buffer is NULL"},
        refused_c_call{
            "AnswerOfTheWrongLength",
            [](gts_error& e) { return answer_call(gts_answer_json, ones_100.data(), 99, e); },
            GTS_SOLUTION, "holds 99 values"},
        refused_c_call{"PictureWithoutAnAnswer",
                       [](gts_error& e) { return answer_call(gts_answer_svg, nullptr, 0, e); },
                       GTS_ARGUMENT, "without a solution"},
        refused_c_call{
            "SweepWithoutASolver",
            [](gts_error& e) { return swept(&order_100, 1, 1, nullptr, &row_room, &done_room, e); },
            GTS_ARGUMENT, "the solver is NULL"},
        refused_c_call{
            "SweepWithoutRows",
            [](gts_error& e) { return swept(&order_100, 1, 1, c_solve, nullptr, &done_room, e); },
            GTS_ARGUMENT, "NULL"},
        refused_c_call{
            "SweepWithoutDone",
            [](gts_error& e) { return swept(&order_100, 1, 1, c_solve, &row_room, nullptr, e); },
            GTS_ARGUMENT, "NULL"},
        refused_c_call{
            "SweepOfOrder99",
            [](gts_error& e) { return swept(&order_99, 1, 1, c_solve, &row_room, &done_room, e); },
            GTS_ARGUMENT, "100 to 700"},
        refused_c_call{"SweepOnMinusOneJobs",
                       [](gts_error& e) {
                         return swept(&order_100, 1, -1, c_solve, &row_room, &done_room, e);
                       },
                       GTS_ARGUMENT, "job count -1"},
        refused_c_call{"OptionsOfAnotherSize",
                       [](gts_error& e) {
                         gts_options options = GTS_OPTIONS_INIT;
                         options.size = sizeof options - 8;
                         return made_of(options, e);
                       },
                       GTS_ARGUMENT, "the options give their size as"},
        refused_c_call{"SpectrumNoneOfTheHeaders",
                       [](gts_error& e) {
                         gts_options options = GTS_OPTIONS_INIT;
                         // Relies on GTS_SPECTRUM_RANDOM being the highest spectrum; one added
                         // after it would make this value valid and the case fail.
                         options.spectrum = GTS_SPECTRUM_RANDOM + 1;
                         return made_of(options, e);
                       },
                       GTS_ARGUMENT, "none of the header's"},
        refused_c_call{"SweepOptionsOfNoSize",
                       [](gts_error& e) {
                         gts_sweep_options options = GTS_SWEEP_OPTIONS_INIT;
                         // The size a caller would pass who zeroed the struct and did not start
                         // from the initializer.
                         options.size = 0;
                         return swept_with(options, e);
                       },
                       GTS_ARGUMENT, "the sweep's options give their size as 0"},
        refused_c_call{"SweepOverNullConditions",
                       [](gts_error& e) {
                         gts_sweep_options options = GTS_SWEEP_OPTIONS_INIT;
                         // Only the count is set. The pointer stays as the initializer left it, so
                         // two conditions are announced and none is given.
                         options.condition_count = 2;
                         return swept_with(options, e);
                       },
                       GTS_ARGUMENT, "the sweep's conditions are NULL"},
        refused_c_call{"SweepJsonOfNoRows",
                       [](gts_error& e) {
                         std::size_t length = 0;
                         return gts_sweep_json(nullptr, 2, nullptr, 0, &length, &e);
                       },
                       GTS_ARGUMENT, "the row buffer is NULL"},
        refused_c_call{"SweepSvgIntoAShortBuffer",
                       [](gts_error& e) {
                         char text[8];
                         std::size_t length = 0;
                         // Null rows with a count of 0 are let through, unlike the count of 2
                         // above: the refusal expected is the buffer's, as even a picture of no
                         // rows needs more than 8 bytes.
                         return gts_sweep_svg(nullptr, 0, text, sizeof text, &length, &e);
                       },
                       GTS_ARGUMENT, "the buffer holds 8 bytes"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
