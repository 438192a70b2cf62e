// The held mode: the terminal's own settings saved, the held mode put over
// them, and the saved ones put back. Around it, the lock keeps other
// dialogues off the terminal (terminal_lock.cpp), and job control gives it
// back for a stop and takes it again after one (job_control.cpp).
// Fall-backs: keys that do not come from a terminal are not held, and read
// as they come; a terminal no lock can be had on is not held either, and
// the dialogue does not start. A dialogue that waited for another and finds
// the other's held mode still on the terminal (it was killed outright) does
// not take that for the terminal's own settings: it puts back the settings
// from before the held mode when it saw them, else the ones a terminal has
// by default in place of what the held mode turns off.
#include "platform/terminal.hpp"

#include <termios.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/posix/dialogue.hpp"
#include "platform/posix/job_control.hpp"
#include "platform/posix/retry.hpp"
#include "platform/posix/terminal.hpp"
#include "platform/posix/terminal_lock.hpp"
#include "platform/signal_safe.hpp"

namespace platform {
namespace {

// Between hold_terminal and release_terminal.
volatile std::sig_atomic_t held = 0;
// The keyboard is this process's controlling terminal: set in hold_terminal,
// for the job signals' handlers, in which tcgetsid and getsid are not safe.
volatile std::sig_atomic_t keyboard_controls = 0;
// The held mode is on the terminal, and own_mode is what to put back.
volatile std::sig_atomic_t mode_on = 0;
struct termios own_mode {};
struct termios held_mode {};
// The lock was waited for, and the terminal had these settings then: for the
// first take_terminal after it.
volatile std::sig_atomic_t waited_for_lock = 0;
struct termios mode_at_wait {};

VELMIX_SIGNAL_SAFE bool same_mode(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Output processing stays on: a line feed written still starts a new line.
VELMIX_SIGNAL_SAFE struct termios held_mode_of(const struct termios& settings) {
  struct termios mode = settings;
  mode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  mode.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  return mode;
}

// The terminal's own settings, for settings `now` found after a wait: not
// the held mode another dialogue had on when the wait began, or put on over
// what it found then, and left when it ended without putting them back.
VELMIX_SIGNAL_SAFE struct termios own_mode_after_wait(const struct termios& now) {
  struct termios held_then = held_mode_of(mode_at_wait);
  if (!same_mode(now, held_then)) return now;
  if (!same_mode(mode_at_wait, held_then)) return mode_at_wait;
  struct termios own = now;
  own.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
  own.c_iflag |= ICRNL | IXON;
  return own;
}

// Whether the terminal still has the held mode this process put on: not
// when another has put its own settings on since, a shell that took the
// terminal back from a PID namespace's first process that its stop did not
// stop (the kernel sends such a process no stop). Those are left as they are.
VELMIX_SIGNAL_SAFE bool still_held_mode() {
  struct termios now {};
  return ::tcgetattr(posix::keyboard(), &now) == 0 && same_mode(now, held_mode);
}

// Keys typed ahead stay queued: nothing is flushed.
VELMIX_SIGNAL_SAFE void set_mode(const struct termios& settings) {
  (void)posix::retry_interrupted(::tcsetattr, posix::keyboard(), TCSANOW, &settings);
}

}  // namespace

int hold_terminal() {
  int keyboard = posix::keyboard();
  if (held || !::isatty(keyboard)) return 0;
  keyboard_controls = posix::controls_this_process(keyboard) ? 1 : 0;
  // Started in the background: stop before taking anything, as the change of
  // settings would have, and go on once continued in front. Not even the
  // lock is taken before, which would keep a dialogue in front waiting.
  struct sigaction ttou {};
  if (posix::in_background() && ::sigaction(SIGTTOU, nullptr, &ttou) == 0 &&
      ttou.sa_handler != SIG_IGN) {
    ::kill(0, SIGTTOU);
    // A PID namespace's first process is not stopped by it: it waits as a
    // stopped one would, reading nothing and changing nothing.
    posix::wait_until_in_front();
  }
  // The lock is held from before the settings are saved until after they
  // are put back.
  struct termios found {};
  bool waited = false;
  if (posix::wait_for_turn(keyboard, found, waited) != 0) return -1;
  sigset_t previous = posix::block_signals();
  mode_at_wait = found;
  waited_for_lock = waited ? 1 : 0;
  posix::catch_job_signals();
  held = 1;
  posix::take_terminal();
  posix::restore_signals(previous);
  return 0;
}

void release_terminal() {
  if (!held) return;
  sigset_t previous = posix::block_signals();
  posix::give_terminal_back();
  held = 0;
  waited_for_lock = 0;
  posix::forget_prompt();
  posix::restore_job_signals();
  posix::restore_signals(previous);
  posix::end_turn();
}

bool keys_are_utf8() {
#ifdef IUTF8
  return held && (own_mode.c_iflag & IUTF8) != 0;
#else
  return false;
#endif
}

void give_terminal_back_at_end() {
  int saved_errno = errno;
  // The run is ending: nothing may hold the terminal again, not even a
  // SIGCONT that arrives now. The lock goes with the process.
  held = 0;
  if (mode_on && still_held_mode()) ::tcsetattr(posix::keyboard(), TCSANOW, &own_mode);
  mode_on = 0;
  errno = saved_errno;
}

namespace posix {

bool controls_this_process(int fd) {
  pid_t session = ::tcgetsid(fd);
  return session != -1 && session == ::getsid(0);
}

bool terminal_held() { return held != 0; }

// Only the controlling terminal stops a process of another group that
// reads it or changes its settings. Another terminal, a pseudo-terminal's
// master among them, has no foreground to wait for.
bool in_background() {
  if (!keyboard_controls) return false;
  pid_t foreground = ::tcgetpgrp(keyboard());
  if (foreground != 0) return foreground > 0 && foreground != ::getpgrp();
  // 0: the foreground group is not in this process's PID namespace, or
  // there is none. In a namespace's first process the own group is not in
  // it either, and its getpgrp gives 0 too, in front as behind: the numbers
  // tell nothing. The kernel's own check does: with SIGTTIN blocked, a read
  // of no byte fails with EIO in the background (sending no signal), and
  // reads nothing in front or where no group has the terminal.
  sigset_t ttin;
  sigset_t previous;
  sigemptyset(&ttin);
  sigaddset(&ttin, SIGTTIN);
  ::sigprocmask(SIG_BLOCK, &ttin, &previous);
  std::array<unsigned char, 1> nothing{};
  bool refused = ::read(keyboard(), nothing.data(), 0) == -1 && errno == EIO;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return refused;
}

unsigned char own_erase_key() { return own_mode.c_cc[VERASE]; }

bool take_terminal() {
  if (in_background()) {
    // The terminal is the shell's now; reading from it stops the process,
    // and SIGCONT comes back here. The held mode may still be on when the
    // shell took the terminal without this process being stopped.
    give_terminal_back();
    return false;
  }
  struct termios now {};
  if (::tcgetattr(keyboard(), &now) != 0) return false;
  // Still as it was left: stopped and continued with nobody in between.
  if (mode_on && same_mode(now, held_mode)) return false;
  own_mode = waited_for_lock ? own_mode_after_wait(now) : now;
  waited_for_lock = 0;
  held_mode = held_mode_of(now);
  set_mode(held_mode);
  mode_on = 1;
  // As the driver keeps them, which may differ in bits it does not support,
  // so that the comparison above recognises them.
  ::tcgetattr(keyboard(), &held_mode);
  return true;
}

void give_terminal_back() {
  if (!mode_on) return;
  if (still_held_mode()) set_mode(own_mode);
  mode_on = 0;
}

}  // namespace posix

}  // namespace platform
