#include "platform/memory.hpp"

#include <windows.h>

namespace platform {

void wipe(std::span<unsigned char> secret) { ::SecureZeroMemory(secret.data(), secret.size()); }

void keep_in_memory(std::span<unsigned char> secret) {
  // Refused beyond the working set's minimum: the run goes on without.
  (void)::VirtualLock(secret.data(), secret.size());
}

}  // namespace platform
