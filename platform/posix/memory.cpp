#include "platform/memory.hpp"

#include <string.h>

namespace platform {

void wipe(std::span<unsigned char> secret) { ::explicit_bzero(secret.data(), secret.size()); }

}  // namespace platform
