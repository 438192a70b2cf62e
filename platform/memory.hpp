// Memory that holds a secret: the password, its confirmation, the key.
#pragma once

#include <span>

namespace platform {

// Overwrites `secret` with zeros in a way the compiler cannot drop as a
// store nobody reads.
void wipe(std::span<unsigned char> secret);

}  // namespace platform
