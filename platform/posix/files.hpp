// What the POSIX side's other files take of its files (files.cpp).
#pragma once

#include "platform/files.hpp"

namespace platform::posix {

// open_for_writing of `name` in the open `folder`, or of a path of its own
// when `folder` is AT_FDCWD: a folder held open, which no later rename on
// its path can change.
handle open_for_writing_in(handle folder, const char* name, handle model);

// open(2) of `name` with `flags` (no file is created), made again while a
// signal cuts it short; the descriptor, or -1.
handle open_with(const char* name, int flags);

}  // namespace platform::posix
