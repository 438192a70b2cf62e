// Every message the program writes, word for word: people and scripts read
// them, and keep reading them as they are, odd spellings included.
#pragma once

#include <string_view>

namespace front {

// Refusals of a command line that would make one file two of the run's.
constexpr std::string_view SAME_NAME_MESSAGE =
    "You can not use the same name for the input and output file!\a\n";
constexpr std::string_view SAME_KEY_MESSAGE =
    "You can not use the same file for the output and key file!\a\n";
constexpr std::string_view SAME_PIPE_MESSAGE =
    "You can not use the same pipe for the input and key file!\a\n";

// The password dialogue.
constexpr std::string_view FIRST_PROMPT =
    "Enter Pass Word (and remember it for decoding later.):\n";
constexpr std::string_view SECOND_PROMPT = "Enter Pass Word Again for Verification:\n";
constexpr std::string_view MISMATCH_MESSAGE = "PASSWORD VERIFICAITON FAILURE, TRY AGAIN.\n";

// A failure is "Could not ACTION NAME", a blank and the bell on the next
// line (report).
constexpr std::string_view FAILURE_START = "Could not ";
constexpr std::string_view FAILURE_END = "\n \a";

// What a run could not do, as a failure says it.
enum class action { open, read, write, rewind, empty, close, protect, lock };

constexpr std::string_view word_for(action failed) {
  switch (failed) {
    case action::open: return "open";
    case action::read: return "read";
    case action::write: return "write";
    case action::rewind: return "rewind";
    case action::empty: return "empty";
    case action::close: return "close";
    case action::protect: return "protect";
    case action::lock: return "lock";
  }
  return "";
}

// What a failure names in place of a file the user named.
constexpr const char* STANDARD_INPUT = "standard input";
constexpr const char* STANDARD_OUTPUT = "standard output";
constexpr const char* THE_PASSWORD = "the password";
constexpr const char* THE_TERMINAL = "the terminal";
constexpr const char* THE_STANDARD_STREAMS = "the standard streams";
constexpr const char* THE_MEMORY = "the memory";
constexpr const char* THE_COMMAND_LINE = "the command line";

}  // namespace front
