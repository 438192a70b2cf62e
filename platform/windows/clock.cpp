/*
 * Gives a millisecond count from Windows' uptime counter.
 */
#include "platform/clock.hpp"

#include <windows.h>

namespace platform {

// Counted from system start, so setting the clock never shifts it.
std::int64_t milliseconds_now() { return static_cast<std::int64_t>(::GetTickCount64()); }

}  // namespace platform
