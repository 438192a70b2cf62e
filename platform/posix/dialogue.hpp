// What the POSIX side's other terminal files take of the dialogue's two ends
// (dialogue.cpp).
#pragma once

namespace platform {

// Where the keys come from: standard input, or the controlling terminal
// once take_keys_from_terminal has opened it. Async-signal-safe.
int keyboard_descriptor();

// Writes the prompt being answered again, if there is one: the dialogue goes
// on after a stop. Runs in a signal handler (job_control.cpp): makes
// async-signal-safe calls only.
void write_prompt_again();

// No prompt is being answered any more; called with the job signals blocked.
void forget_prompt();

}  // namespace platform
