// Where the dialogue's keys come from and its texts go: standard input and
// where messages go, or, when standard input is the data, the console's
// own input and screen (CONIN$, CONOUT$). Without a console to open there
// is no dialogue: move_dialogue_to_terminal fails.
#include "platform/dialogue.hpp"

#include <windows.h>

#include "platform/windows/console.hpp"
#include "platform/windows/dialogue.hpp"

namespace platform {
namespace {

HANDLE console_input = INVALID_HANDLE_VALUE;
HANDLE console_screen = INVALID_HANDLE_VALUE;

HANDLE dialogue_screen() {
  return console_screen != INVALID_HANDLE_VALUE ? console_screen : windows::message_screen();
}

HANDLE open_console(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

}  // namespace

int move_dialogue_to_terminal() {
  console_input = open_console(L"CONIN$");
  console_screen = open_console(L"CONOUT$");
  return console_input != INVALID_HANDLE_VALUE && console_screen != INVALID_HANDLE_VALUE ? 0 : -1;
}

// Nothing stops the process on Windows: a prompt is never written again.
int write_prompt(std::string_view text) { return windows::write_to(dialogue_screen(), text); }

int write_dialogue(std::string_view text) { return windows::write_to(dialogue_screen(), text); }

namespace windows {

HANDLE keyboard() {
  return console_input != INVALID_HANDLE_VALUE ? console_input : ::GetStdHandle(STD_INPUT_HANDLE);
}

}  // namespace windows

}  // namespace platform
