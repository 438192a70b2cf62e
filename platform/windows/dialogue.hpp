// What the Windows side's other console files take of the dialogue's two
// ends (dialogue.cpp).
#pragma once

#include <windows.h>

#include "platform/signal_safe.hpp"

namespace platform::windows {

// Returns the keyboard: standard input, or the console's own input once
// move_dialogue_to_terminal has opened it.
VELMIX_SIGNAL_SAFE HANDLE keyboard();

}  // namespace platform::windows
