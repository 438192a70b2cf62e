#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/console.hpp"
#include "platform/files.hpp"

namespace platform {
namespace {

constexpr int KEYBOARD = STDIN_FILENO;
constexpr unsigned char ENTER = 13;
constexpr unsigned char BACKSPACE = 8;
constexpr unsigned char DEL = 127;
// Long enough for the rest of an escape sequence to arrive over a slow link.
constexpr int PENDING_KEY_WAIT_MS = 30;

// Caught only while the terminal is held.
constexpr std::array job_signals = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
constexpr std::size_t TTOU_INDEX = 2;
static_assert(job_signals[TTOU_INDEX] == SIGTTOU);
// Left unblocked in the handlers: a fault raised while blocked kills at once,
// without the ending handler that puts the terminal back.
constexpr std::array fault_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Between hold_terminal and release_terminal.
volatile std::sig_atomic_t terminal_held = 0;
// The held mode is on the terminal, and saved_settings are what to put back.
volatile std::sig_atomic_t mode_applied = 0;
struct termios saved_settings {};
struct termios held_settings {};
std::array<struct sigaction, job_signals.size()> previous_actions{};

// The terminal's erase key. Set to ^M it would leave no key to end an entry
// with: DEL, which the Backspace key sends on most terminals, takes its place.
bool takes_back(unsigned char key) {
  cc_t erase = saved_settings.c_cc[VERASE];
  if (erase == ENTER) erase = DEL;
  return erase != _POSIX_VDISABLE && key == erase;
}

bool same_settings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct termios held_mode_of(const struct termios& settings) {
  struct termios held = settings;
  held.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  held.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
  held.c_cc[VMIN] = 1;
  held.c_cc[VTIME] = 0;
  return held;
}

// Keys typed ahead stay queued: nothing is flushed.
void set_terminal(const struct termios& settings) {
  while (::tcsetattr(KEYBOARD, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

// A terminal that is not the controlling one has no foreground to wait for.
bool in_background() {
  pid_t foreground = ::tcgetpgrp(KEYBOARD);
  return foreground != -1 && foreground != ::getpgrp();
}

sigset_t all_but_faults() {
  sigset_t signals;
  sigfillset(&signals);
  for (int fault : fault_signals) sigdelset(&signals, fault);
  return signals;
}

// The routines below run with every signal but the faults blocked, in a
// handler or in the main line, so that they never interleave.

// Reads the settings afresh, since the shell may have changed them while the
// process was stopped, and applies the held mode on top of them.
void take_terminal() {
  if (in_background()) {
    // The terminal is the shell's now; reading from it stops the process,
    // and SIGCONT comes back here.
    mode_applied = 0;
    return;
  }
  struct termios now {};
  if (::tcgetattr(KEYBOARD, &now) != 0) return;
  // Still as it was left: stopped and continued with nobody in between.
  if (mode_applied && same_settings(now, held_settings)) return;
  saved_settings = now;
  held_settings = held_mode_of(now);
  set_terminal(held_settings);
  mode_applied = 1;
  // As the driver keeps them, which may differ in bits it does not support,
  // so that the comparison above recognises them.
  ::tcgetattr(KEYBOARD, &held_settings);
}

void give_terminal_back() {
  if (!mode_applied) return;
  set_terminal(saved_settings);
  mode_applied = 0;
}

// SIGTSTP, SIGTTIN, SIGTTOU: the shell gets its terminal back as it was,
// then the process stops as it would have without the handler.
void stop_with_terminal_given_back(int signal_number) {
  int saved_errno = errno;
  give_terminal_back();
  struct sigaction standard {};
  struct sigaction ours {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(signal_number, &standard, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  // Not stopped when it cannot be raised: the dialogue goes on, held.
  (void)::raise(signal_number);
  // Continued; or never stopped, when the kernel discards the signal for an
  // orphaned process group. SIGCONT is blocked until this returns.
  ::sigprocmask(SIG_BLOCK, &only, nullptr);
  ::sigaction(signal_number, &ours, nullptr);
  if (terminal_held) take_terminal();
  errno = saved_errno;
}

// Also after SIGSTOP, which cannot be caught.
void take_terminal_again(int) {
  int saved_errno = errno;
  if (terminal_held) take_terminal();
  errno = saved_errno;
}

void catch_job_signals() {
  struct sigaction action {};
  action.sa_mask = all_but_faults();
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < job_signals.size(); ++i) {
    int signal_number = job_signals[i];
    ::sigaction(signal_number, nullptr, &previous_actions[i]);
    // A stop signal ignored by the parent stays ignored.
    if (signal_number != SIGCONT && previous_actions[i].sa_handler == SIG_IGN) continue;
    action.sa_handler =
        signal_number == SIGCONT ? take_terminal_again : stop_with_terminal_given_back;
    ::sigaction(signal_number, &action, nullptr);
  }
}

void restore_job_signals() {
  for (std::size_t i = 0; i < job_signals.size(); ++i)
    ::sigaction(job_signals[i], &previous_actions[i], nullptr);
}

}  // namespace

void hold_terminal() {
  if (terminal_held || !::isatty(KEYBOARD)) return;
  sigset_t blocked = all_but_faults();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  catch_job_signals();
  terminal_held = 1;
  take_terminal();
  bool stop_first =
      !mode_applied && in_background() && previous_actions[TTOU_INDEX].sa_handler != SIG_IGN;
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  // Started in the background: stop before the first text, as the change of
  // settings would have, and take the terminal once continued in front.
  if (stop_first) ::kill(0, SIGTTOU);
}

void release_terminal() {
  if (!terminal_held) return;
  sigset_t blocked = all_but_faults();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  give_terminal_back();
  terminal_held = 0;
  restore_job_signals();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void restore_terminal_from_signal() {
  int saved_errno = errno;
  // The run is ending: nothing may hold the terminal again, not even a
  // SIGCONT that arrives now.
  terminal_held = 0;
  if (mode_applied) ::tcsetattr(KEYBOARD, TCSANOW, &saved_settings);
  mode_applied = 0;
  errno = saved_errno;
}

int read_key() {
  std::array<unsigned char, 1> key{};
  if (read_bytes(KEYBOARD, key) != 1) return -1;
  if (terminal_held && takes_back(key[0])) return BACKSPACE;
  return key[0];
}

void discard_pending_keys() {
  if (!terminal_held) return;
  struct pollfd keyboard {
    KEYBOARD, POLLIN, 0
  };
  std::array<unsigned char, 64> rest;
  for (;;) {
    int ready = ::poll(&keyboard, 1, PENDING_KEY_WAIT_MS);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || !(keyboard.revents & POLLIN)) break;
    ssize_t count = ::read(KEYBOARD, rest.data(), rest.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
  }
  ::tcflush(KEYBOARD, TCIFLUSH);
}

}  // namespace platform
