// Shared by the Windows side's files (wide.cpp): names in UTF-16, and
// handles as Win32 has them.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>

#include "platform/files.hpp"

namespace platform::windows {

// The longest path Win32 takes, in UTF-16 units with its terminating zero.
constexpr std::size_t WIDE_NAME_MAX = 32768;

// Returns false when `name` is not UTF-8 or does not fit. Converts the
// zero-terminated UTF-8 `name` into `wide`, zero-terminated.
bool widen(const char* name, std::span<wchar_t> wide);

// The interface keeps a HANDLE as an integer; this is where it turns back.
inline HANDLE win32(handle file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}
inline handle ours(HANDLE file) { return reinterpret_cast<handle>(file); }

// Returns whether `file` is a console: a console's mode can be read, a
// pipe's, a file's or NUL's cannot.
bool is_console(HANDLE file);

}  // namespace platform::windows
