// The command-line front end.
#pragma once

#include <array>

#include "cipher/cipher.hpp"
#include "front/messages.hpp"

namespace front {

// Exit statuses.
constexpr int RUN_DONE = 0;
constexpr int RUN_FAILED = 1;

// The whole run: command line, files, key, transform, close. Returns the
// exit status.
int run(int argc, char** argv);

// Writes "Could not ACTION NAME", then a blank and the bell on the next
// line. The name shows only what the locale can print (platform::write_name).
void report(action failed, const char* name);

// Shows the help page; at a terminal it waits for a key. Returns `status`,
// or RUN_FAILED when the page could not be written whole.
int show_usage(int status);

// Writes the program's name and version on one line; returns the exit
// status, RUN_FAILED when the line could not be written.
int show_version();

// What ask_password returns when it has no password.
constexpr int KEYS_ENDED = -1;
constexpr int TERMINAL_NOT_HELD = -2;

// Asks for the password twice until both entries agree, leaving it in
// cipher::password; returns 0, or KEYS_ENDED when standard input ends first,
// or TERMINAL_NOT_HELD when the terminal cannot be held
// (platform::hold_terminal: no lock keeps other dialogues off it), which it
// then does not ask.
int ask_password();

// The help page: 25 rows of code page 437, 78 characters each.
constexpr std::size_t PAGE_ROWS = 25;
constexpr std::size_t PAGE_WIDTH = 78;
using page_row = std::array<char, 80>;
extern const std::array<page_row, PAGE_ROWS> usage_page;

}  // namespace front
