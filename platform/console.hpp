// The console: messages on standard output (or standard error), keys from
// standard input (or the controlling terminal).
#pragma once

#include <string_view>

#include "platform/cp437.hpp"

namespace platform {

// Writes text unchanged where messages go, continuing short writes; returns
// 0, or -1 when it could not all be written (a full device, a closed pipe).
int write_text(std::string_view text);

// From now on messages go to standard error: standard output carries the
// data, which no message may enter.
void send_messages_to_standard_error();

// From now on keys come from the controlling terminal, and the dialogue's
// texts go to it: standard input carries the data, of which no byte may be
// taken as a key. Returns 0, or -1 when there is no controlling terminal.
int take_keys_from_terminal();

// Writes a prompt where the person typing sees it: on the terminal the keys
// come from, or where messages go. It is written again when the dialogue
// goes on after a stop. Returns as write_text does.
int write_prompt(std::string_view text);

// Writes another text of the dialogue (not a prompt) in the same place.
int write_dialogue(std::string_view text);

// Writes code page 437 text where messages go, in the console's character
// set; returns as write_text does.
int write_page_text(std::string_view cp437_text);

// Sets LC_CTYPE from the environment (LC_ALL, LC_CTYPE, LANG) the first
// time on POSIX, and says which character set write_page_text renders code
// page 437 into: the terminal's after the locale on POSIX; on Windows UTF-8
// for the console, which is written in UTF-16, and code page 437 into a
// pipe or a file.
charset console_charset();

// Writes a file name as the console's locale can show it: each character
// that the locale cannot print, and each byte that is no character in it,
// as '?', so that no name can move the cursor, retitle the window or send a
// control sequence. Returns as write_text does.
int write_name(const char* name);

// True when standard input and standard output are both terminals, so that
// someone can read a page and answer it with a key.
bool console_is_interactive();

// Erases the screen and homes the cursor; writes nothing unless standard
// output is a terminal. Returns as write_text does.
int clear_screen();

// While held, the terminal the keys come from delivers every key at once,
// unechoed and unedited: signal and flow-control keys arrive as their codes,
// Enter as 13 and the erase key (unless it is ^M) as 8. Output processing
// stays on. Under job control the terminal is given back as it was before
// SIGTSTP, SIGTTIN or SIGTTOU stops the process, and held again, over the
// settings found then, on SIGCONT; keys typed ahead are kept. Started in the
// background, the process stops before it holds anything. Another dialogue
// holding the same terminal is waited for, with one line on the terminal
// saying so, so that its held mode is never taken for the terminal's own
// settings. Where no lock can keep other dialogues off (on POSIX, no
// descriptor on the terminal's own device node is at hand), nothing is held
// and the result is -1; else it is 0, also when the keys do not come from a
// terminal. Released, these signals have their earlier dispositions again.
// On Windows the console's echo, line input and processed input are off, so
// that Ctrl-C arrives as 3; a key without a character arrives as a zero
// byte, or 0xE0 for the cursor block, and then its scan code.
int hold_terminal();
void release_terminal();

// Returns the next key (0 to 255), or -1 when the keys end or fail. On a held
// terminal the markers a terminal in bracketed-paste mode puts around pasted
// text are dropped: the text is the user's, the markers the terminal's.
int read_key();

// Whether the held terminal takes keys as UTF-8 (IUTF8), so that the erase
// key takes back a whole character rather than its last byte.
bool keys_are_utf8();

// Drops the bytes left of a key that sends several (an arrow or function key).
void discard_pending_keys();

// Puts the terminal back as it was; safe to call from a signal handler, or
// on Windows from the console's event handler on its own thread.
void restore_terminal_from_signal();

}  // namespace platform
