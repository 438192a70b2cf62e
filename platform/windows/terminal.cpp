// The held console: its own mode saved, the held mode (echo, line input and
// processed input turned off) put on, and its own mode put back. The turn
// (terminal_lock.cpp) keeps other dialogues off the console meanwhile. Keys that do not come
// from a console are not held, and read as they come. A dialogue that held
// the console after another and finds the other's held mode still on (it
// was killed outright) does not take that for the console's own mode: it
// puts back the mode from before the held mode when it saw it, else the
// held mode with echo, line input and processed input on again.
#include "platform/terminal.hpp"

#include <windows.h>

#include <atomic>

#include "platform/windows/dialogue.hpp"
#include "platform/windows/key_reader.hpp"
#include "platform/windows/terminal.hpp"
#include "platform/windows/terminal_lock.hpp"

namespace platform {
namespace {

using windows::keyboard;

// Between hold_terminal and release_terminal.
bool held = false;
// The held mode is on the console, and own_mode is what to put back; read
// by the console's event handler, on a thread of its own.
std::atomic<bool> mode_on{false};
std::atomic<DWORD> own_mode{0};

constexpr DWORD COOKED = ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;

// The console's own mode, for the mode `now` found once the turn has come
// after another dialogue's, `found` when this one began: not the held mode
// the other had on then, or put on over what this one found, and left when
// it ended without putting the mode back.
DWORD own_mode_after_another(DWORD found, DWORD now) {
  DWORD held_then = found & ~COOKED;
  if (now != held_then) return now;
  if (found != held_then) return found;
  return now | COOKED;
}

}  // namespace

// Without processed input Ctrl-C arrives as 3, not as an event; a key
// without a character arrives as a zero byte, or 0xE0 for the cursor block,
// and then its scan code (key_reader.cpp). Windows has no job control:
// nothing stops the process while the console is held.
int hold_terminal() {
  DWORD mode = 0;
  if (held || !::GetConsoleMode(keyboard(), &mode)) return 0;
  DWORD found = mode;
  bool after_another = false;
  if (windows::wait_for_turn(after_another) != 0) return -1;
  // Read again: the dialogue before may have changed it while this waited.
  if (!::GetConsoleMode(keyboard(), &mode)) {
    windows::end_turn();
    return 0;
  }
  held = true;
  own_mode = after_another ? own_mode_after_another(found, mode) : mode;
  // Noted first: an event arriving while the mode changes puts it back.
  mode_on = true;
  if (!::SetConsoleMode(keyboard(), mode & ~COOKED)) mode_on = false;
  return 0;
}

void release_terminal() {
  if (!held) return;
  if (mode_on.exchange(false)) ::SetConsoleMode(keyboard(), own_mode);
  held = false;
  windows::forget_pending_keys();
  windows::end_turn();
}

bool keys_are_utf8() { return held && ::GetConsoleCP() == CP_UTF8; }

// Runs in the console's event handler, on a thread of its own (process.cpp).
void give_terminal_back_at_end() {
  if (mode_on.exchange(false)) ::SetConsoleMode(keyboard(), own_mode);
}

namespace windows {

bool terminal_held() { return held; }

bool held_mode_on() { return held && mode_on; }

}  // namespace windows

}  // namespace platform
