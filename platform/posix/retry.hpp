// The POSIX side's one retry of a call that a signal cuts short (EINTR),
// for every call that can be: the job signals' handlers, installed with
// SA_RESTART, still cut short the calls the system does not restart (poll,
// a lock's wait, a terminal's change of settings).
#pragma once

#include <cerrno>

#include "platform/signal_safe.hpp"

namespace platform::posix {

// Returns what `call(arguments...)` returned the last time it was made:
// made again for as long as it fails (-1) with errno EINTR, and only then.
// Safe in a handler when `call` is.
template <typename Call, typename... Arguments>
VELMIX_SIGNAL_SAFE auto retry_interrupted(Call call, Arguments... arguments) {
  decltype(call(arguments...)) result;
  do {
    result = call(arguments...);
  } while (result == -1 && errno == EINTR);
  return result;
}

}  // namespace platform::posix
