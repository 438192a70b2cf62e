#include "platform/memory.hpp"

#include <windows.h>

namespace platform {

int keep_memory_private() {
  // Nothing to set: a process of the same user may always open another for
  // reading its memory. Crash dialogs and reports, which would carry the
  // memory away, are turned off in catch_endings.
  return 0;
}

void wipe(std::span<unsigned char> secret) { ::SecureZeroMemory(secret.data(), secret.size()); }

void keep_in_memory(std::span<unsigned char> secret) {
  // Refused beyond the working set's minimum: the run goes on without.
  (void)::VirtualLock(secret.data(), secret.size());
}

}  // namespace platform
