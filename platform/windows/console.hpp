// What the Windows side's other files take of the console (console.cpp).
#pragma once

#include <windows.h>

#include <string_view>

namespace platform::windows {

// Returns 0, or -1 when `text` could not all be written. Writes the UTF-8
// text to `file`: through the console's UTF-16 on a console, as bytes
// elsewhere.
int write_to(HANDLE file, std::string_view text);

// Returns where messages go: standard output, or standard error once the
// data has standard output.
HANDLE message_screen();

}  // namespace platform::windows
