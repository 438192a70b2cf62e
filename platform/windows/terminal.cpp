#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cwchar>
#include <string_view>

#include "platform/dialogue.hpp"
#include "platform/files.hpp"
#include "platform/key_reader.hpp"
#include "platform/terminal.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

// What a key without a character of its own sends before its scan code, as
// the PC's BIOS did: 0xE0 for the keys of the extended block (cursor keys,
// Insert, Delete, Home, End, Page Up and Down), zero for the others.
constexpr unsigned char EXTENDED_PREFIX = 0xE0;
constexpr unsigned char PLAIN_PREFIX = 0x00;
constexpr wchar_t ESCAPE = 27;

// Between hold_terminal and release_terminal.
bool terminal_held = false;
// The held mode is on the console, and saved_mode is what to put back; read
// by the console's event handler, on a thread of its own.
std::atomic<bool> mode_applied{false};
std::atomic<DWORD> saved_mode{0};

// The bytes of the last key that are still to be handed out: a prefix and a
// scan code, a character of several bytes in the input code page, or a key
// held down until it repeated.
std::array<unsigned char, 64> pending;
std::size_t pending_next = 0;
std::size_t pending_count = 0;

// The console's own input and screen when standard input is the data.
HANDLE console_input = INVALID_HANDLE_VALUE;
HANDLE console_screen = INVALID_HANDLE_VALUE;
// Held while the console is: one dialogue on a console at a time.
HANDLE console_lock = nullptr;

HANDLE keyboard() {
  return console_input != INVALID_HANDLE_VALUE ? console_input : ::GetStdHandle(STD_INPUT_HANDLE);
}

HANDLE dialogue_screen() {
  return console_screen != INVALID_HANDLE_VALUE ? console_screen : windows::message_screen();
}

HANDLE open_console(const wchar_t* name) {
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Another dialogue on this console would save the held mode as the
// console's own: it is waited for, by a mutex named after the console's
// window. Without a window to name (under some hosts) there is no lock.
void lock_console() {
  HWND window = ::GetConsoleWindow();
  if (window == nullptr) return;
  std::array<wchar_t, 64> name{};
  if (std::swprintf(name.data(), name.size(), L"Local\\velmix-console-%llx",
                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window))) <= 0)
    return;
  console_lock = ::CreateMutexW(nullptr, FALSE, name.data());
  if (console_lock == nullptr) return;
  DWORD waited = ::WaitForSingleObject(console_lock, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    ::CloseHandle(console_lock);
    console_lock = nullptr;
  }
}

void unlock_console() {
  if (console_lock == nullptr) return;
  ::ReleaseMutex(console_lock);
  ::CloseHandle(console_lock);
  console_lock = nullptr;
}

bool is_modifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN: return true;
    default: return false;
  }
}

// The bytes of one key press into `pending`.
void take_key(const KEY_EVENT_RECORD& key) {
  std::array<char, 8> bytes{};
  int count = 0;
  wchar_t character = key.uChar.UnicodeChar;
  // Wine gives Escape no character; Windows gives it 27.
  if (character == 0 && key.wVirtualKeyCode == VK_ESCAPE) character = ESCAPE;
  if (character != 0) {
    // In the console's input code page, as a key read from it arrives.
    count = ::WideCharToMultiByte(::GetConsoleCP(), 0, &character, 1, bytes.data(),
                                  static_cast<int>(bytes.size()), nullptr, nullptr);
  } else if (!is_modifier(key.wVirtualKeyCode)) {
    bytes[0] = static_cast<char>((key.dwControlKeyState & ENHANCED_KEY) != 0 ? EXTENDED_PREFIX
                                                                             : PLAIN_PREFIX);
    bytes[1] = static_cast<char>(key.wVirtualScanCode & 0xFF);
    count = 2;
  }
  pending_next = pending_count = 0;
  if (count <= 0) return;
  for (WORD repeat = 0; repeat < key.wRepeatCount; ++repeat) {
    if (pending_count + static_cast<std::size_t>(count) > pending.size()) break;
    for (int i = 0; i < count; ++i)
      pending[pending_count++] = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  }
}

int read_console_key() {
  while (pending_next == pending_count) {
    INPUT_RECORD event{};
    DWORD count = 0;
    if (!::ReadConsoleInputW(keyboard(), &event, 1, &count)) return -1;
    // Releases, the mouse, the focus and a change of size carry no key.
    if (count == 1 && event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown)
      take_key(event.Event.KeyEvent);
  }
  return pending[pending_next++];
}

}  // namespace

int take_keys_from_terminal() {
  console_input = open_console(L"CONIN$");
  console_screen = open_console(L"CONOUT$");
  return console_input != INVALID_HANDLE_VALUE && console_screen != INVALID_HANDLE_VALUE ? 0 : -1;
}

int write_prompt(std::string_view text) { return windows::write_to(dialogue_screen(), text); }

int write_dialogue(std::string_view text) { return windows::write_to(dialogue_screen(), text); }

// The console's echo, line input and processed input go off, so that Ctrl-C
// arrives as 3; a key without a character arrives as a zero byte, or 0xE0
// for the cursor block, and then its scan code. Windows has no job control:
// nothing stops the process while the console is held.
int hold_terminal() {
  DWORD mode = 0;
  if (terminal_held || !::GetConsoleMode(keyboard(), &mode)) return 0;
  lock_console();
  // Read again: the dialogue before may have changed it while this waited.
  if (!::GetConsoleMode(keyboard(), &mode)) {
    unlock_console();
    return 0;
  }
  terminal_held = true;
  saved_mode = mode;
  // Noted first: an event arriving while the mode changes puts it back.
  mode_applied = true;
  // Without processed input Ctrl-C is a key, byte 3, not an event.
  constexpr DWORD COOKED = ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  if (!::SetConsoleMode(keyboard(), mode & ~COOKED)) mode_applied = false;
  return 0;
}

void release_terminal() {
  if (!terminal_held) return;
  if (mode_applied.exchange(false)) ::SetConsoleMode(keyboard(), saved_mode);
  terminal_held = false;
  pending_next = pending_count = 0;
  unlock_console();
}

bool keys_are_utf8() { return terminal_held && ::GetConsoleCP() == CP_UTF8; }

void restore_terminal_from_signal() {
  if (mode_applied.exchange(false)) ::SetConsoleMode(keyboard(), saved_mode);
}

int read_key() {
  if (terminal_held && mode_applied) return read_console_key();
  std::array<unsigned char, 1> key{};
  return read_bytes(windows::ours(keyboard()), key) == 1 ? key[0] : -1;
}

void discard_pending_keys() {
  if (!terminal_held) return;
  pending_next = pending_count = 0;
  ::FlushConsoleInputBuffer(keyboard());
}

}  // namespace platform
