// Whether two files met by name or through a descriptor are one: the POSIX
// side's one comparison, for the run's checks and the output's guard alike.
#pragma once

#include <sys/stat.h>

#include "platform/files.hpp"
#include "platform/signal_safe.hpp"

namespace platform::posix {

// What tells a file from another.
struct file_identity {
  struct stat status;
  // Where to ask for the file system, which the comparison needs only for
  // one inode number met on two devices: the open file (or folder) it was
  // looked up through, or else its name.
  handle system_handle;
  const char* system_name;
};

// The output's guard compares in the ending signal's handler too, through
// the routines marked VELMIX_SIGNAL_SAFE; may_be_one_file may call statfs,
// which POSIX does not list as safe there.

// Each returns 0, or -1 when the file could not be looked up, and leaves
// its identity in `identity`. A name is followed through symlinks; it, or
// the open file, must outlast the identity.
VELMIX_SIGNAL_SAFE int identity_of(handle file, file_identity& identity);
int identity_of(const char* name, file_identity& identity);
// Returns as identity_of does, for the entry `name` of the open `folder`
// itself, a symlink not followed. Its file system is taken to be the
// folder's: only a file mounted on that very name could be on another.
VELMIX_SIGNAL_SAFE int identity_of_entry(handle folder, const char* name, file_identity& identity);

// Returns whether `a` and `b` have the same device and inode: proof of one
// file, which acting on two files as one needs (writing through one in the
// other's place, removing a name as the file's).
VELMIX_SIGNAL_SAFE bool proved_one_file(const file_identity& a, const file_identity& b);

// Returns whether proved_one_file holds, or, where one of them is seen
// through an overlay, which passes its layer's inode number through under a
// device of its own, whether both have the same inode number and the same
// status of that inode. Distinct files can
// agree in all of that: a likeness is reason enough to refuse, never to
// take one for the other. Asks the file system (overlay.hpp) only for one
// inode number on two devices.
bool may_be_one_file(const file_identity& a, const file_identity& b);

}  // namespace platform::posix
