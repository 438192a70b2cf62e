// A folder held open, to look up, make and remove names in with the *at
// calls (linux_folder.cpp): for the output's guard.
#pragma once

#include "platform/files.hpp"

namespace platform::posix {

// Returns the handle, or NO_HANDLE. Opens the folder `path` for that use
// alone, which needs no right to read it: a folder the user may only search
// and write in serves.
handle open_folder(const char* path);

}  // namespace platform::posix
