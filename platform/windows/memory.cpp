#include "platform/memory.hpp"

#include <windows.h>

namespace platform {

void wipe(std::span<unsigned char> secret) { ::SecureZeroMemory(secret.data(), secret.size()); }

}  // namespace platform
