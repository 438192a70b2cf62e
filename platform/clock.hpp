// The time a run has taken so far.
#pragma once

#include <cstdint>

namespace platform {

// Returns milliseconds since a moment of the system's choosing, on a clock
// that never goes back (not the time of day, which can be set back).
std::int64_t milliseconds_now();

}  // namespace platform
