// Whether two files may be one file seen through an overlay, which passes
// its layer's inode number through under a device of its own
// (linux_overlay.cpp): for the POSIX side's comparison of files.
#pragma once

#include "platform/posix/file_identity.hpp"

namespace platform::posix {

// Whether `a` and `b` have one inode number, one of them lies on an overlay,
// and they agree in all the overlay hands on of its layer's inode. The file
// system is asked only for one inode number on two devices; one that cannot
// be asked is taken for no overlay. Not safe in a handler: the file system
// is asked with a call POSIX does not list.
bool alike_through_overlay(const file_identity& a, const file_identity& b);

}  // namespace platform::posix
