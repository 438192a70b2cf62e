/*
 * Reads single keys from standard input while the terminal's echo, line editing and signal keys
 * are off. hold_terminal saves the settings that release_terminal and the signal path write back,
 * and read_key takes the erase key from them. terminal_held tells whether that saved copy is in
 * force.
 */
#include <array>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.hpp"

namespace platform {
namespace {

constexpr int KEYBOARD = STDIN_FILENO;
constexpr unsigned char ENTER = 13;
constexpr unsigned char BACKSPACE = 8;
// Long enough for the rest of an escape sequence to arrive over a slow link.
constexpr int PENDING_KEY_WAIT_MS = 30;

struct termios saved_settings {};
volatile std::sig_atomic_t terminal_held = 0;

void set_terminal(const struct termios& settings) {
  while (::tcsetattr(KEYBOARD, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

}  // namespace

void hold_terminal() {
  if (terminal_held || ::tcgetattr(KEYBOARD, &saved_settings) != 0) return;
  struct termios raw = saved_settings;
  raw.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // Without ICRNL the Enter key arrives as 13, which ENTER expects, not as 10.
  raw.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // Set before the change, so that a signal arriving in between still puts the saved settings
  // back.
  terminal_held = 1;
  set_terminal(raw);
}

void release_terminal() {
  if (!terminal_held) return;
  set_terminal(saved_settings);
  terminal_held = 0;
}

void restore_terminal_from_signal() {
  if (terminal_held) ::tcsetattr(KEYBOARD, TCSANOW, &saved_settings);
}

int read_key() {
  unsigned char key;
  ssize_t count;
  do {
    count = ::read(KEYBOARD, &key, 1);
  } while (count < 0 && errno == EINTR);
  // End of input (0) and a failed read both give -1, outside the key range 0 to 255.
  if (count != 1) return -1;
  cc_t erase = saved_settings.c_cc[VERASE];
  // An erase key set to ^M would leave no key to end an entry with.
  if (terminal_held && erase != _POSIX_VDISABLE && erase != ENTER && key == erase)
    return BACKSPACE;
  return key;
}

void discard_pending_keys() {
  if (!terminal_held) return;
  // Each pass waits up to 30 ms afresh, so draining ends at the first pause that long.
  struct pollfd keyboard {KEYBOARD, POLLIN, 0};
  std::array<unsigned char, 64> rest;
  while (::poll(&keyboard, 1, PENDING_KEY_WAIT_MS) > 0 &&
         (keyboard.revents & POLLIN)) {
    if (::read(KEYBOARD, rest.data(), rest.size()) <= 0) break;
  }
  ::tcflush(KEYBOARD, TCIFLUSH);
}

}  // namespace platform
