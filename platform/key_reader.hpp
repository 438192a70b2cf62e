// The keys of the dialogue and the help page.
#pragma once

namespace platform {

// The codes read_key gives for Enter and for the erase key (Backspace), on
// every side and whatever the terminal sends for them.
constexpr unsigned char KEY_ENTER = 13;
constexpr unsigned char KEY_ERASE = 8;

// Returns the next key (0 to 255), or -1 when the keys end or fail. On a
// held terminal the keys are the user's alone: what a terminal sends around
// pasted text is dropped. A key that has no character (an arrow, a function
// key) gives a few bytes of the system's own.
int read_key();

// Drops, on a held terminal, the bytes left of a key that gives several and
// the keys typed ahead of the next one.
void discard_pending_keys();

}  // namespace platform
