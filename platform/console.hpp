// The console: text on standard output, keys from standard input.
#pragma once

#include <string_view>

#include "platform/cp437.hpp"

namespace platform {

// Writes text unchanged, continuing short writes; returns 0, or -1 when it
// could not all be written (a full device, a closed pipe).
int write_text(std::string_view text);

// Writes code page 437 text in the console's character set; returns as
// write_text does.
int write_page_text(std::string_view cp437_text);

// The character set write_page_text renders code page 437 into: the
// terminal's after the locale on POSIX; on Windows UTF-8 for the console,
// which is written in UTF-16, and code page 437 into a pipe or a file.
charset console_charset();

// True when standard input and standard output are both terminals, so that
// someone can read a page and answer it with a key.
bool console_is_interactive();

// Erases the screen and homes the cursor; writes nothing unless standard
// output is a terminal. Returns as write_text does.
int clear_screen();

// While held, a terminal on standard input delivers every key at once,
// unechoed and unedited: signal and flow-control keys arrive as their codes,
// Enter as 13 and the erase key (unless it is ^M) as 8. Output processing
// stays on. Under job control the terminal is given back as it was before
// SIGTSTP, SIGTTIN or SIGTTOU stops the process, and held again, over the
// settings found then, on SIGCONT; keys typed ahead are kept. Started in the
// background, the process stops before it holds anything. Released, these
// signals have their earlier dispositions again. On Windows the console's
// echo, line input and processed input are off, so that Ctrl-C arrives as
// 3; a key without a character arrives as a zero byte, or 0xE0 for the
// cursor block, and then its scan code.
void hold_terminal();
void release_terminal();

// Returns the next key (0 to 255), or -1 when standard input ends or fails.
int read_key();

// Drops the bytes left of a key that sends several (an arrow or function key).
void discard_pending_keys();

// Puts the terminal back as it was; safe to call from a signal handler, or
// on Windows from the console's event handler on its own thread.
void restore_terminal_from_signal();

}  // namespace platform
