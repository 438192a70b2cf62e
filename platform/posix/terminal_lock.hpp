// The turn: the lock that makes the dialogues on one terminal take turns,
// shared by the POSIX side's terminal files only.
#pragma once

#include <termios.h>

namespace platform::posix {

// Returns 0, or -1 when no lock can be had on the terminal's own node, and
// then holds nothing. Waits for the dialogue's turn on the terminal
// `keyboard` is on: takes an exclusive lock on its device node, waiting
// while another process holds it; a wait is announced once, in one line on
// that terminal. `waited` says whether there was a wait, and then `found`
// holds the terminal's mode as its start found it: the holder's held mode,
// which it may end without putting back.
int wait_for_turn(int keyboard, struct termios& found, bool& waited);

// Ends the turn: gives up the lock, if one is held.
void end_turn();

}  // namespace platform::posix
