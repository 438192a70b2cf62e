// What the POSIX side's other files take of its files (files.cpp).
#pragma once

#include "platform/files.hpp"

namespace platform::posix {

// Returns as open_for_writing does, opening `name` in the open `folder`, or
// a path of its own when `folder` is AT_FDCWD: a folder held open, which no
// later rename on its path can change.
handle open_for_writing_in(handle folder, const char* name, handle model);

// Returns the descriptor, or -1: open(2) of `name` with `flags` (no file is
// created), made again while a signal cuts it short.
handle open_with(const char* name, int flags);

}  // namespace platform::posix
