// Messages on standard output, or standard error, in the locale's character
// set.
#include "platform/console.hpp"

#include <langinfo.h>
#include <unistd.h>
#include <cerrno>
#include <clocale>
#include <cstring>

#include "platform/files.hpp"
#include "platform/posix/console.hpp"

namespace platform {
namespace {

constexpr int KEYBOARD = STDIN_FILENO;
constexpr int SCREEN = STDOUT_FILENO;
constexpr std::string_view CLEAR_SCREEN = "\033[H\033[2J";

int messages = STDOUT_FILENO;

// The locale's character set, LC_CTYPE set from the environment (LC_ALL,
// LC_CTYPE, LANG) the first time, which write_name's reading of names then
// follows too. Decided once, on first use: a run that shows neither a name
// nor the help page never reads the locale. The POSIX side runs on one
// thread and no signal handler asks, so a plain flag does, where a local
// static would bring in the C++ runtime's guards for nothing.
bool charset_decided = false;
charset decided_charset = charset::ascii;

charset charset_of_locale() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return charset::ascii;
  const char* codeset = ::nl_langinfo(CODESET);
  if (std::strcmp(codeset, "UTF-8") == 0) return charset::utf8;
  if (std::strcmp(codeset, "CP437") == 0 || std::strcmp(codeset, "IBM437") == 0)
    return charset::cp437;
  return charset::ascii;
}

int write_all(int screen, const char* data, std::size_t size) {
  return write_bytes(screen, std::span(reinterpret_cast<const unsigned char*>(data), size));
}

}  // namespace

namespace posix {

int message_screen() { return messages; }

}  // namespace posix

void send_messages_to_standard_error() { messages = STDERR_FILENO; }

int write_text(std::string_view text) { return write_all(messages, text.data(), text.size()); }

charset console_charset() {
  if (!charset_decided) {
    decided_charset = charset_of_locale();
    charset_decided = true;
  }
  return decided_charset;
}

bool console_is_interactive() { return ::isatty(KEYBOARD) && ::isatty(SCREEN); }

int clear_screen() {
  return ::isatty(SCREEN) ? write_all(SCREEN, CLEAR_SCREEN.data(), CLEAR_SCREEN.size()) : 0;
}

}  // namespace platform
