// What the POSIX side's other files take of the console (console.cpp).
#pragma once

#include "platform/signal_safe.hpp"

namespace platform::posix {

// Returns the descriptor messages go to: standard output, or standard error
// once the data has standard output. The dialogue writes there from a job
// signal's handler too.
VELMIX_SIGNAL_SAFE int message_screen();

}  // namespace platform::posix
