// What the POSIX side's other terminal files take of the hold and the mode,
// and of which terminal controls the process (terminal.cpp).
#pragma once

#include "platform/signal_safe.hpp"

namespace platform::posix {

// Return whether the terminal is held (between hold_terminal and
// release_terminal), and the erase key of its own mode.
VELMIX_SIGNAL_SAFE bool terminal_held();
unsigned char own_erase_key();

// Returns whether the process is in the background of the keyboard, its
// controlling terminal, which another process group has in front: also
// where that group is outside this process's PID namespace. Safe in a
// handler: errno may change.
VELMIX_SIGNAL_SAFE bool in_background();

// Returns whether `fd` is on the controlling terminal, whichever node it is
// open on: the one terminal whose session is this process's own (tcgetsid
// and getsid are not safe in a handler).
bool controls_this_process(int fd);

// Called with the signals blocked (block_signals), in the main line or in a
// job signal's handler, so that they never interleave.
//
// Returns whether it put the held mode on just now: not when it is on still
// as it was left, nor when the process is in the background, whose terminal
// is the shell's. Takes the terminal: the held mode over the mode it has
// now, which the shell may have changed while the process was stopped.
VELMIX_SIGNAL_SAFE bool take_terminal();
// Gives the terminal back: puts back the own mode take_terminal found, if it
// put the held mode on.
VELMIX_SIGNAL_SAFE void give_terminal_back();

}  // namespace platform::posix
