// Whether a file is seen through an overlay, which passes its layer's inode
// number through under a device of its own (linux_overlay.cpp): for the
// POSIX side's comparison of files.
#pragma once

#include "platform/posix/file_identity.hpp"

namespace platform {

// Whether the file of `identity` lies on an overlay. A file system that
// cannot be asked is taken for none. Not async-signal-safe: it asks the file
// system with a call POSIX does not list.
bool on_overlay(const file_identity& identity);

}  // namespace platform
