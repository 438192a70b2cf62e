// What the Windows side's key reader takes of the held console
// (terminal.cpp).
#pragma once

namespace platform::windows {

// Return whether the console is held (between hold_terminal and
// release_terminal), and whether its held mode is on, so that keys come as
// key events.
bool terminal_held();
bool held_mode_on();

}  // namespace platform::windows
