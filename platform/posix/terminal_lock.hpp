// The lock that makes the dialogues on one terminal take turns: shared by
// the POSIX side's terminal files only.
#pragma once

#include <termios.h>

namespace platform::posix {

// Takes an exclusive lock on the device node of the terminal `keyboard` is
// on, waiting while another process holds it; a wait is announced once, in
// one line on that terminal. `waited` says whether there was a wait, and
// then `found` holds the terminal's settings as its start found them: the
// holder's held mode, which it may end without putting back. Returns 0, or
// -1 when no lock can be had on the terminal's own node, and then holds
// nothing.
int lock_terminal(int keyboard, struct termios& found, bool& waited);

// Gives up the lock, if one is held.
void unlock_terminal();

}  // namespace platform::posix
