// The keys of the dialogue and the help page, read from the keyboard and
// passed through the key filter. Not held (a pipe, a file, a terminal the
// run does not hold), every byte read is a key as it is, and nothing is
// dropped. poll waits for the rest of a key's sequence: macOS, whose poll
// fails on a terminal, would need select.
#include "platform/key_reader.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>

#include "platform/files.hpp"
#include "platform/posix/dialogue.hpp"
#include "platform/posix/key_filter.hpp"
#include "platform/posix/retry.hpp"
#include "platform/posix/terminal.hpp"

namespace platform {
namespace {

// Long enough for the rest of an escape sequence to arrive over a slow link.
constexpr int PENDING_KEY_WAIT_MS = 30;

int read_keyboard_byte() {
  std::array<unsigned char, 1> byte{};
  return read_bytes(keyboard_descriptor(), byte) == 1 ? byte[0] : -1;
}

bool keyboard_byte_follows() {
  struct pollfd ready {
    keyboard_descriptor(), POLLIN, 0
  };
  return retry_interrupted(::poll, &ready, 1, PENDING_KEY_WAIT_MS) > 0;
}

// Reads what is ready of `keyboard` within the time the rest of a key
// takes to arrive: the count read, 0 when nothing is, or -1.
ssize_t read_what_is_ready(int keyboard, std::span<unsigned char> rest) {
  struct pollfd ready {
    keyboard, POLLIN, 0
  };
  int count_ready = ::poll(&ready, 1, PENDING_KEY_WAIT_MS);
  if (count_ready <= 0 || !(ready.revents & POLLIN)) return count_ready;
  return ::read(keyboard, rest.data(), rest.size());
}

}  // namespace

int read_key() {
  return next_key({read_keyboard_byte, keyboard_byte_follows},
                  {keyboard_held(), keyboard_erase_key()});
}

void discard_pending_keys() {
  forget_read_ahead();
  if (!keyboard_held()) return;
  int keyboard = keyboard_descriptor();
  std::array<unsigned char, 64> rest;
  // Cut short, the wait starts again.
  while (retry_interrupted(read_what_is_ready, keyboard, std::span(rest)) > 0) {
  }
  ::tcflush(keyboard, TCIFLUSH);
}

}  // namespace platform
