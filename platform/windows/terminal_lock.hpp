// The lock that makes the dialogues on one console take turns
// (terminal_lock.cpp): for the Windows side's console files.
#pragma once

namespace platform::windows {

// Waits while another dialogue holds this console, saying so once, then
// holds it; returns 0, or -1 when no lock could be made or waited for.
// Without a window to name the lock by (under some hosts) there is no lock,
// and the dialogue goes on without: the result is 0.
int lock_console();

// Gives up the lock, if one is held.
void unlock_console();

}  // namespace platform::windows
