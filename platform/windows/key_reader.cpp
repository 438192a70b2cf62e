// The keys of the dialogue and the help page. From a held console they are
// read as the console's key events, each turned into bytes as the PC's BIOS
// gave them; otherwise (a pipe, a file, a console not held) every byte read
// is a key as it is.
#include "platform/key_reader.hpp"

#include <windows.h>

#include <array>

#include "platform/files.hpp"
#include "platform/windows/dialogue.hpp"
#include "platform/windows/key_reader.hpp"
#include "platform/windows/terminal.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

// What a key without a character of its own sends before its scan code, as
// the PC's BIOS did: 0xE0 for the keys of the extended block (cursor keys,
// Insert, Delete, Home, End, Page Up and Down), zero for the others.
constexpr unsigned char EXTENDED_PREFIX = 0xE0;
constexpr unsigned char PLAIN_PREFIX = 0x00;
constexpr wchar_t ESCAPE = 27;

// The bytes of the last key that are still to be handed out: a prefix and a
// scan code, a character of several bytes in the input code page, or a key
// held down until it repeated.
std::array<unsigned char, 64> pending;
std::size_t pending_next = 0;
std::size_t pending_count = 0;
// The first half of a character past U+FFFF, which the console gives as two
// key events, one for each of its UTF-16 halves: kept for the second, so
// that the pair becomes one character in the code page, and one that
// Backspace takes back whole.
wchar_t first_half = 0;

bool is_first_half(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_second_half(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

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
  pending_next = pending_count = 0;
  if (is_first_half(character)) {
    first_half = character;
    return;
  }
  std::array<wchar_t, 2> units = {character, 0};
  int unit_count = 1;
  if (is_second_half(character) && first_half != 0) {
    units = {first_half, character};
    unit_count = 2;
  }
  // A first half that any other key follows is dropped; a modifier pressed
  // between the halves leaves it.
  if (character != 0 || !is_modifier(key.wVirtualKeyCode)) first_half = 0;
  if (character != 0) {
    // In the console's input code page, as a key read from it arrives.
    count = ::WideCharToMultiByte(::GetConsoleCP(), 0, units.data(), unit_count, bytes.data(),
                                  static_cast<int>(bytes.size()), nullptr, nullptr);
  } else if (!is_modifier(key.wVirtualKeyCode)) {
    bytes[0] = static_cast<char>((key.dwControlKeyState & ENHANCED_KEY) != 0 ? EXTENDED_PREFIX
                                                                             : PLAIN_PREFIX);
    bytes[1] = static_cast<char>(key.wVirtualScanCode & 0xFF);
    count = 2;
  }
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
    if (!::ReadConsoleInputW(windows::keyboard(), &event, 1, &count)) return -1;
    // Releases, the mouse, the focus and a change of size carry no key.
    if (count == 1 && event.EventType == KEY_EVENT && event.Event.KeyEvent.bKeyDown)
      take_key(event.Event.KeyEvent);
  }
  return pending[pending_next++];
}

}  // namespace

int read_key() {
  if (windows::held_mode_on()) return read_console_key();
  std::array<unsigned char, 1> key{};
  return read_bytes(windows::ours(windows::keyboard()), key) == 1 ? key[0] : -1;
}

void discard_pending_keys() {
  if (!windows::terminal_held()) return;
  pending_next = pending_count = 0;
  first_half = 0;
  ::FlushConsoleInputBuffer(windows::keyboard());
}

namespace windows {

void forget_pending_keys() {
  pending_next = pending_count = 0;
  first_half = 0;
}

}  // namespace windows

}  // namespace platform
