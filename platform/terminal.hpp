// The terminal the keys come from, held for the dialogue and the help page
// and given back as it was.
#pragma once

#include "platform/signal_safe.hpp"

namespace platform {

// Returns 0, or -1 when no lock can keep other dialogues off the terminal,
// and then holds nothing; 0 also when the keys do not come from a terminal,
// which is not held.
//
// While held, the terminal delivers every key at once, unechoed and
// unedited: the keys that would interrupt or suspend the process, or stop
// the output, arrive as their codes (Ctrl-C as 3), Enter as 13 and the
// erase key as 8. What is written is shown as before. Should the process be
// stopped, the terminal is given back as it was first, and held again, over
// the settings found then, when the process goes on; keys typed ahead are
// kept. Started in the background of its controlling terminal, the process
// waits to be brought to the front before it holds anything; another
// terminal (a pseudo-terminal's master, say) has no front to wait for.
// Another dialogue holding the same terminal is waited for, with one line on
// the terminal saying so, so that its held mode is never taken for the
// terminal's own settings, not even when it was killed outright and left
// that mode on: the settings from before it come back.
int hold_terminal();

// Gives the terminal back as it was, and undoes all that hold_terminal did.
void release_terminal();

// Returns whether the held terminal takes keys as UTF-8, so that the erase
// key takes back a whole character rather than its last byte.
bool keys_are_utf8();

// Gives the terminal back for good, at an ending: its own mode on again,
// and nothing holds it again. Runs in the ending's handler (catch_endings).
VELMIX_SIGNAL_SAFE void give_terminal_back_at_end();

}  // namespace platform
