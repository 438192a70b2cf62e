// Text in code page 437, the help page's, shown as the console can.
#pragma once

#include <string_view>

namespace platform {

// Returns as write_text does. Writes code page 437 text where messages go,
// rendered in the console's character set (console_charset).
int write_page_text(std::string_view cp437_text);

}  // namespace platform
