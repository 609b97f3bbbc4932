// What the three programs do at the start and at the end of a run, and what a library must leave
// to the program that embeds it: the standard streams, the signals that end a run, the threads of
// OpenBLAS, and the one way a program fails.
#pragma once

#include <string>

namespace gen_test_system::detail {

// A command line that cannot be read (an unknown option, an operand missing or one too many), and
// standard output that cannot be written: the same status in every program.
inline constexpr int EXIT_USAGE = 2;
inline constexpr int EXIT_OUTPUT = 2;

// First in main, before any file is opened or named. `program` starts every message. The
// environment is the caller's again by then, whatever the start of the run needed of it.
void begin_run(const char* program);

// The one way a program fails: what it printed goes out first, so that with both streams in one
// place a message follows what it is about; then "PROGRAM: why" on standard error.
int fail(int status, const std::string& why);

// A command line that cannot be read: the message, the way to the help, and EXIT_USAGE.
int fail_usage(const std::string& why);

// Whether `path` names the file that standard output is, compared by device and inode: so that
// /dev/stdout, /dev/fd/1 and the file standard output was sent to are all found, where an output
// written under that name would be mixed into the report, or replace the file the report goes to.
bool is_standard_output(const char* path);

// Flushes standard output, keeping the reason of the first failure for the check below.
void flush_standard_output();

// "" or why what the run wrote to standard output did not all reach it, as coreutils'
// close_stdout asks: a report or prompts that cannot be written are a failure.
std::string standard_output_failure();

// Last in main: `status`, or EXIT_OUTPUT with its message where standard output could not be
// written and the run has not already failed with that status.
int end_run(int status);

}  // namespace gen_test_system::detail
