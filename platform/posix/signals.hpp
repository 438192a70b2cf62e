// What the POSIX side's signal files share (process.cpp, job_control.cpp):
// the faults, and the signals that only some systems have
// (linux_signals.cpp).
#pragma once

#include <signal.h>

#include <array>

namespace platform::posix {

// The faults: the signals a crash raises (abort's among them). Each ends
// the run as another ending signal does, so that a crash too puts the
// terminal back and leaves no partial output (process.cpp); and none is
// blocked in a job signal's handler (job_control.cpp), since a fault raised
// while blocked kills at once, without the ending signals' handler.
inline constexpr std::array FAULT_SIGNALS = {SIGABRT, SIGBUS, SIGFPE, SIGILL,
                                             SIGSEGV, SIGSYS, SIGTRAP};

// Adds to `set` the ending signals that this system has beyond POSIX's, its
// real-time ones among them, whose numbers are known only at run time.
void add_system_ending_signals(sigset_t& set);

// Returns one past the highest number a signal can have here: the end of a
// loop over the members of a set.
int signal_number_limit();

}  // namespace platform::posix
