// The user's solver as sweep_test_system runs it for one order: the system written to a private
// folder, the command started in a process group of its own under a time bound by a small keeper
// process that takes in whatever the solver leaves behind and stops it all, and its answer read
// back; and the signals that end a sweep early, which must not leave that folder behind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gen_test_system/gen_test_system.h"

namespace sweep_command {

// Where the solver's arguments name the system file it reads and the answer file it writes;
// without them, the system is its standard input and the answer its standard output.
inline constexpr std::string_view SYSTEM_PLACEHOLDER = "{system}";
inline constexpr std::string_view SOLUTION_PLACEHOLDER = "{solution}";

struct solver_command {
  std::vector<std::string> words;  // SOLVER [ARG...], placeholders as given
  double timeout_seconds = 0.0;    // 0: no bound
};

// A folder of its own under $TMPDIR (or /tmp) for the files of every order, removed with what it
// holds when this goes out of scope.
class scratch_folder {
 public:
  scratch_folder() = default;
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  // Makes the folder; returns an empty string or why it cannot be had.
  std::string make();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The most solvers run at once: each has a slot the signal handler finds it by.
inline constexpr int MAX_JOBS = 256;

// The ending signals, from here on until release_interruptions(), stop every solver that runs
// (with all it started) and start no other. The CPU mask the sweep was started with is kept
// here for the solvers.
void catch_interruptions();
// Gives them back the handlers they had before, once no solver runs and the folder is gone.
void release_interruptions();
// The signal that came, or 0.
int interruption();
// Ends the process by that signal as its default action would, for whoever started it.
[[noreturn]] void die_of_interruption();

// Runs the solver on `system` in `folder`, with the caller's environment, CPU mask and every
// signal at its default. An error of kind `solution` is why the order FAILED (the solver's exit,
// a signal, the time bound, an answer that is not a regular file or cannot be read); one of kind
// `argument` means the solver cannot be started at all, or the sweep was interrupted. When it
// returns, no process the solver started is left that this process could stop.
// `seconds` receives the solver's wall time.
gen_test_system::error run_solver(const solver_command& command, const std::string& folder,
                                  const gen_test_system::test_system& system,
                                  std::vector<double>& x, double& seconds);

}  // namespace sweep_command
