// What the POSIX side's other files take of the console (console.cpp).
#pragma once

namespace platform {

// The descriptor messages go to: standard output, or standard error once the
// data has standard output. Async-signal-safe: the dialogue writes there
// from a signal handler too.
int message_screen();

}  // namespace platform
