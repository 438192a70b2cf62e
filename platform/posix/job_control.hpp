// What the POSIX side's other terminal files take of job control
// (job_control.cpp).
#pragma once

#include <signal.h>

#include "platform/signal_safe.hpp"

namespace platform::posix {

// Returns the mask to put back with restore_signals. Blocks every signal but
// the faults, so that no handler runs. The held mode's state and the
// prompt change only so, since the job signals' handlers read them.
sigset_t block_signals();
void restore_signals(const sigset_t& previous);

// While the terminal is held: a stop gives it back before the process stops,
// a continue holds it again. Called with the signals blocked; restored, the
// job signals have their earlier dispositions again.
void catch_job_signals();
void restore_job_signals();

// In the background of the controlling terminal, before it is held, a
// process whose stop its own SIGTTOU did not stop (a PID namespace's first
// process) waits here, without using the processor, until a shell's `fg`
// has given it the terminal and continued it. Any other returns at once.
void wait_until_in_front();

// From the handler of a stop signal: stops the process as the signal's
// default action would, and puts the handler back once it is continued.
// \returns whether it was stopped, as far as a SIGCONT blocked by the
// handler's mask shows; false where the kernel discards the stop (an
// orphaned process group, a PID namespace's first process).
VELMIX_SIGNAL_SAFE bool stop_as_by_default(int signal_number);

}  // namespace platform::posix
