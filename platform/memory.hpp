// Memory that holds a secret: the password, its confirmation, the key, and
// the data blocks, from which the key stream can be drawn.
#pragma once

#include <span>

namespace platform {

// Returns 0, or -1 when the system refused its way. Keeps the process's
// memory from the user's other processes, before the password or the key
// exists: where the system offers a way, none but an administrator's may
// read it or trace the process, and no core dump is written.
int keep_memory_private();

// Overwrites `secret` with zeros in a way the compiler cannot drop as a
// store nobody reads.
void wipe(std::span<unsigned char> secret);

// Locks the pages of `secret` in memory, so that they never reach swap,
// where the system's limits allow it; where they do not, the run goes on
// without. Called once for each buffer, before the secret is put in it;
// quick for all but the first. Allocates nothing.
void keep_in_memory(std::span<unsigned char> secret);

}  // namespace platform
