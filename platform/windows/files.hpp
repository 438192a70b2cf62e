// What the Windows side's other files take of its files (files.cpp).
#pragma once

#include <windows.h>

#include "platform/windows/file_identity.hpp"

namespace platform::windows {

// The file `name` leads to, compared with the open `file`; a device's name
// (CONOUT$, NUL) is no file to compare, and leads to none.
sameness compare_with_name(const char* name, HANDLE file);

}  // namespace platform::windows
