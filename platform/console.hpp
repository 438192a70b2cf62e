// Where messages go, and the character set the console shows them in.
#pragma once

#include <string_view>

#include "platform/cp437.hpp"

namespace platform {

// Returns 0, or -1 when `text` could not all be written (a full device, a
// closed pipe). Writes it unchanged where messages go, continuing short
// writes.
int write_text(std::string_view text);

// From now on messages go to standard error: standard output carries the
// data, which no message may enter.
void send_messages_to_standard_error();

// Returns the character set in which the console shows text, and into which
// write_page_text renders code page 437. Found on first use, which a run
// that shows neither a name nor the help page never makes; write_name reads
// names in it too.
charset console_charset();

// Returns whether standard input and standard output are both terminals, so
// that someone can read a page and answer it with a key.
bool console_is_interactive();

// Returns as write_text does. Erases the screen and homes the cursor;
// writes nothing unless standard output is a terminal.
int clear_screen();

}  // namespace platform
