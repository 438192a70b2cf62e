// The lock that makes the dialogues on one console take turns
// (terminal_lock.cpp): for the Windows side's console files.
#pragma once

namespace platform::windows {

// Waits while another dialogue holds this console, saying so once, then
// holds it; returns 0, or -1 when no lock could be made or waited for.
// `after_another` tells whether another dialogue held it first: waited
// for, or ended without letting go (killed outright). Without a window to
// name the lock by (under some hosts) there is no lock, and the dialogue
// goes on without: the result is 0.
int lock_console(bool& after_another);

// Gives up the lock, if one is held.
void unlock_console();

}  // namespace platform::windows
