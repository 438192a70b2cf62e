// What the key reader needs of the terminal the keys come from
// (terminal.cpp): shared by the POSIX side's files only.
#pragma once

namespace platform {

// Standard input, or the controlling terminal when standard input is the
// data.
int keyboard_descriptor();

// Whether the keyboard is held (between hold_terminal and release_terminal),
// and its erase key as it was before.
bool keyboard_held();
unsigned char keyboard_erase_key();

}  // namespace platform
