// A file's times as its status gives them (linux_file_times.cpp): for the
// POSIX side's files.
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace platform::posix {

// Returns the time of the last change to the contents of the file
// `status` shows, in nanoseconds since the epoch.
std::int64_t contents_changed_at(const struct stat& status);
// Returns the time of the last change to the file's status, which every
// change to the file sets and no user can set back, in nanoseconds since
// the epoch.
std::int64_t status_changed_at(const struct stat& status);

}  // namespace platform::posix
