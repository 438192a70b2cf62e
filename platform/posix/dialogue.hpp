// What the POSIX side's other terminal files take of the dialogue's two ends
// (dialogue.cpp).
#pragma once

#include "platform/signal_safe.hpp"

namespace platform::posix {

// Returns the keyboard: standard input, or the controlling terminal once
// move_dialogue_to_terminal has opened it.
VELMIX_SIGNAL_SAFE int keyboard();

// Writes the prompt being answered again, if there is one: the dialogue goes
// on after a stop. Runs in a job signal's handler (job_control.cpp).
VELMIX_SIGNAL_SAFE void write_prompt_again();

// No prompt is being answered any more; called with the job signals blocked.
void forget_prompt();

}  // namespace platform::posix
