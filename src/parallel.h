// Threads for work that is split into independent pieces.
#pragma once

#include <functional>

// The CPUs this process may run on, as its affinity mask (taskset) says; at least 1.
int available_cpus();

// Runs `work` on up to `threads` threads, the calling thread among them, and returns when every
// one has returned. A thread that cannot be started is done without, so `work` must hand out its
// pieces through a shared counter, never by thread number: then any number of threads, down to
// the caller alone, does all of it. Calls must not overlap.
void run_on_threads(int threads, const std::function<void()>& work);

// For tests: from now on at most `helpers` helper threads exist in this process; starting one more
// fails as it does when the system has no threads left.
void limit_helper_threads(int helpers);
