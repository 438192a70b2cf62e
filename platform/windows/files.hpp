// What the Windows side's other files take of its files (files.cpp).
#pragma once

#include <windows.h>

namespace platform::windows {

// Shared with every other opener: reading, writing and deleting.
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Returns the handle CreateFileW gives for the UTF-8 `name` with the other
// arguments, or INVALID_HANDLE_VALUE: also for a name that is no UTF-8,
// or that wine's server would take for one of its own streams
// (wine_names.hpp), or that led there.
HANDLE open_name(const char* name, DWORD access, DWORD share, DWORD disposition, DWORD flags);

}  // namespace platform::windows
