// Memory that holds a secret: the password, its confirmation, the key, and
// the data blocks, from which the key stream can be drawn.
#pragma once

#include <span>

namespace platform {

// Overwrites `secret` with zeros in a way the compiler cannot drop as a
// store nobody reads.
void wipe(std::span<unsigned char> secret);

// Locks the pages of `secret` in memory, so that they never reach swap,
// where the limits allow it (RLIMIT_MEMLOCK); where they do not, the run
// goes on without. Called once for each buffer, before the secret is put
// in it. Allocates nothing. On POSIX the first call for a static buffer
// locks all of the program's static data, where every such buffer lies, in
// one call, so that the calls for the others cost nothing; where the limit
// refuses that much, each buffer is locked alone.
void keep_in_memory(std::span<unsigned char> secret);

}  // namespace platform
