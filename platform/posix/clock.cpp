/*
 * Milliseconds from the monotonic clock, which setting the system's time does not move.
 */
#include "platform/clock.hpp"

#include <time.h>

namespace platform {

std::int64_t milliseconds_now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform
