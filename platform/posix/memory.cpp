#include "platform/memory.hpp"

#include <string.h>
#include <sys/mman.h>

namespace platform {

void wipe(std::span<unsigned char> secret) { ::explicit_bzero(secret.data(), secret.size()); }

void keep_in_memory(std::span<unsigned char> secret) {
  // A refusal (a limit too low, no locking allowed at all) is no reason to
  // stop: swap is the one way out it leaves, as the process is not
  // dumpable. Linux rounds the start down to its page itself.
  (void)::mlock(secret.data(), secret.size());
}

}  // namespace platform
