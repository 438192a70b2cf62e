// The turn: the lock that makes the dialogues on one console take turns
// (terminal_lock.cpp), for the Windows side's console files.
#pragma once

namespace platform::windows {

// Returns 0, or -1 when no lock could be made or waited for; 0 also where
// there is no window to name the lock by (under some hosts), and the
// dialogue goes on without one. Waits for the dialogue's turn on this
// console: while another dialogue holds it, saying so once. `after_another`
// tells whether another dialogue held it first: waited for, or ended
// without letting go (killed outright).
int wait_for_turn(bool& after_another);

// Ends the turn: gives up the lock, if one is held.
void end_turn();

}  // namespace platform::windows
