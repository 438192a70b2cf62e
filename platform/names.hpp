// File names in messages.
#pragma once

namespace platform {

// Returns as write_text does. Writes a file name where messages go, as the
// console can show it: each character that it cannot print, and each byte
// that is no character of its character set, as '?', so that no name can
// move the cursor, retitle the window or send a control sequence.
int write_name(const char* name);

}  // namespace platform
