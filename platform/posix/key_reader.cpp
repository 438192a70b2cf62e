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
#include <cerrno>

#include "platform/files.hpp"
#include "platform/posix/dialogue.hpp"
#include "platform/posix/key_filter.hpp"
#include "platform/posix/retry.hpp"
#include "platform/posix/terminal.hpp"

namespace platform {
namespace {

// Long enough for the rest of an escape sequence to arrive over a slow link.
constexpr int PENDING_KEY_WAIT_MS = 30;

// A read that waits for a key would take the next one typed even once the
// terminal has gone to another job without this process being stopped (a
// PID namespace's first process, which no stop stops): a read starts only
// once a key has come, so that the kernel sees from its start whether the
// process is in front, and refuses it with SIGTTIN if not. A read cut short
// by a signal waits again.
int read_held_byte(int fd) {
  std::array<unsigned char, 1> byte{};
  for (;;) {
    struct pollfd ready {
      fd, POLLIN, 0
    };
    // Behind another job already (continued by `bg`, say), the read is made
    // at once: refused, it stops the process, as a read from the background
    // does. A wait cut short by a signal looks again.
    if (!posix::in_background()) {
      int count_ready = ::poll(&ready, 1, -1);
      if (count_ready < 0 && errno == EINTR) continue;
      if (count_ready < 0) return -1;
    }
    ssize_t count = ::read(fd, byte.data(), byte.size());
    if (count == 1) return byte[0];
    if (count == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) return -1;
  }
}

int read_keyboard_byte() {
  int fd = posix::keyboard();
  if (posix::terminal_held()) return read_held_byte(fd);
  std::array<unsigned char, 1> byte{};
  return read_bytes(fd, byte) == 1 ? byte[0] : -1;
}

bool keyboard_byte_follows() {
  struct pollfd ready {
    posix::keyboard(), POLLIN, 0
  };
  return posix::retry_interrupted(::poll, &ready, 1, PENDING_KEY_WAIT_MS) > 0;
}

// Reads what is ready of the keyboard `fd` within the time the rest of a key
// takes to arrive: the count read, 0 when nothing is, or -1.
ssize_t read_what_is_ready(int fd, std::span<unsigned char> rest) {
  struct pollfd ready {
    fd, POLLIN, 0
  };
  int count_ready = ::poll(&ready, 1, PENDING_KEY_WAIT_MS);
  if (count_ready <= 0 || !(ready.revents & POLLIN)) return count_ready;
  return ::read(fd, rest.data(), rest.size());
}

}  // namespace

int read_key() {
  return posix::next_key({read_keyboard_byte, keyboard_byte_follows},
                         {posix::terminal_held(), posix::own_erase_key()});
}

void discard_pending_keys() {
  posix::forget_read_ahead();
  if (!posix::terminal_held()) return;
  int fd = posix::keyboard();
  std::array<unsigned char, 64> rest;
  // Cut short, the wait starts again.
  while (posix::retry_interrupted(read_what_is_ready, fd, std::span(rest)) > 0) {
  }
  ::tcflush(fd, TCIFLUSH);
}

}  // namespace platform
