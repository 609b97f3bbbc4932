// What both programs do at the start and at the end of a run, and what a library must leave to
// the program that embeds it: the standard streams, the signals that end a run, and the threads
// of OpenBLAS.
#pragma once

#include <string>

namespace gen_test_system::detail {

// First in main, before any file is opened or named.
void begin_run();

// Flushes standard output, keeping the reason of the first failure for the check below.
void flush_standard_output();

// Last in main: "" or why what the run wrote to standard output did not all reach it, as
// coreutils' close_stdout asks: a report or prompts that cannot be written are a failure.
std::string standard_output_failure();

}  // namespace gen_test_system::detail
