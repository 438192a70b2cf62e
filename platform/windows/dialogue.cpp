// Where the dialogue's keys come from and its texts go: standard input and
// where messages go, or, when standard input is the data, the console's
// own input and screen (CONIN$, CONOUT$). Without a console to open there
// is no dialogue: move_dialogue_to_terminal fails.
#include "platform/dialogue.hpp"

#include <windows.h>

#include <array>

#include "platform/windows/console.hpp"
#include "platform/windows/dialogue.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/wine_names.hpp"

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

// Under wine, the console that wine made for this run alone, from a Unix
// shell that gave standard input from elsewhere than the terminal (`< f`, a
// pipe), has no keys to give: wine's console host reads the terminal only
// when it is standard input. The dialogue would wait for ever, and the
// terminal, which nobody holds, would echo the password typed.
bool console_without_keys() {
  if (!windows::under_wine() || windows::is_console(::GetStdHandle(STD_INPUT_HANDLE))) return false;
  std::array<DWORD, 2> processes{};
  return ::GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
}

}  // namespace

int move_dialogue_to_terminal() {
  console_input = open_console(L"CONIN$");
  console_screen = open_console(L"CONOUT$");
  if (console_input == INVALID_HANDLE_VALUE || console_screen == INVALID_HANDLE_VALUE) return -1;
  return console_without_keys() ? -1 : 0;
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
