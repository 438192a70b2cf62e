#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

#include "platform/console.hpp"
#include "platform/posix/keyboard.hpp"
#include "platform/posix/screens.hpp"
#include "platform/posix/terminal_lock.hpp"

namespace platform {
namespace {

// Caught only while the terminal is held.
constexpr std::array job_signals = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};
// Left unblocked in the handlers: a fault raised while blocked kills at once,
// without the ending handler that puts the terminal back.
constexpr std::array fault_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// Standard input, or the controlling terminal when standard input is the
// data; the dialogue's texts then go to that terminal too.
int keyboard = STDIN_FILENO;
int dialogue_screen = -1;

// The prompt being answered, written again after a stop. Changed only with
// the job signals blocked, since their handlers read it.
const char* prompt_text = nullptr;
std::size_t prompt_size = 0;

// Between hold_terminal and release_terminal.
volatile std::sig_atomic_t terminal_held = 0;
// The held mode is on the terminal, and saved_settings are what to put back.
volatile std::sig_atomic_t mode_applied = 0;
struct termios saved_settings {};
struct termios held_settings {};
std::array<struct sigaction, job_signals.size()> previous_actions{};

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
  while (::tcsetattr(keyboard, TCSANOW, &settings) != 0 && errno == EINTR) {
  }
}

// A terminal that is not the controlling one has no foreground to wait for.
bool in_background() {
  pid_t foreground = ::tcgetpgrp(keyboard);
  return foreground != -1 && foreground != ::getpgrp();
}

sigset_t all_but_faults() {
  sigset_t signals;
  sigfillset(&signals);
  for (int fault : fault_signals) sigdelset(&signals, fault);
  return signals;
}

// Where the dialogue's texts go.
int dialogue_descriptor() { return dialogue_screen >= 0 ? dialogue_screen : message_screen(); }

// Async-signal-safe: also written from the handlers.
int write_to_dialogue(const char* text, std::size_t size) {
  int screen = dialogue_descriptor();
  while (size > 0) {
    ssize_t count = ::write(screen, text, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return -1;
    text += count;
    size -= static_cast<std::size_t>(count);
  }
  return 0;
}

// The routines below run with every signal but the faults blocked, in a
// handler or in the main line, so that they never interleave.

// Reads the settings afresh, since the shell may have changed them while the
// process was stopped, and applies the held mode on top of them. Returns
// whether it applied the mode just now.
bool take_terminal() {
  if (in_background()) {
    // The terminal is the shell's now; reading from it stops the process,
    // and SIGCONT comes back here.
    mode_applied = 0;
    return false;
  }
  struct termios now {};
  if (::tcgetattr(keyboard, &now) != 0) return false;
  // Still as it was left: stopped and continued with nobody in between.
  if (mode_applied && same_settings(now, held_settings)) return false;
  saved_settings = now;
  held_settings = held_mode_of(now);
  set_terminal(held_settings);
  mode_applied = 1;
  // As the driver keeps them, which may differ in bits it does not support,
  // so that the comparison above recognises them.
  ::tcgetattr(keyboard, &held_settings);
  return true;
}

// Back in front after a stop: the shell has written over the screen, so the
// user is shown again what is awaited. The keys typed so far stay.
void take_terminal_after_stop(bool stopped) {
  if (terminal_held && take_terminal() && stopped && prompt_text != nullptr)
    (void)write_to_dialogue(prompt_text, prompt_size);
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
  // A stop ends with SIGCONT, which waits blocked; a discarded one has none.
  sigset_t pending;
  bool stopped = ::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
  take_terminal_after_stop(stopped);
  errno = saved_errno;
}

// Also after SIGSTOP, which cannot be caught.
void take_terminal_again(int) {
  int saved_errno = errno;
  take_terminal_after_stop(true);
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

int take_keys_from_terminal() {
  int terminal;
  do {
    terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (terminal < 0 && errno == EINTR);
  if (terminal < 0) return -1;
  keyboard = terminal;
  dialogue_screen = terminal;
  return 0;
}

int write_prompt(std::string_view text) {
  sigset_t blocked = all_but_faults();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  prompt_text = text.data();
  prompt_size = text.size();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return write_to_dialogue(text.data(), text.size());
}

int write_dialogue(std::string_view text) { return write_to_dialogue(text.data(), text.size()); }

int hold_terminal() {
  if (terminal_held || !::isatty(keyboard)) return 0;
  // Started in the background: stop before taking anything, as the change of
  // settings would have, and go on once continued in front. Not even the
  // lock is taken before, which would keep a dialogue in front waiting.
  struct sigaction ttou {};
  if (in_background() && ::sigaction(SIGTTOU, nullptr, &ttou) == 0 && ttou.sa_handler != SIG_IGN)
    ::kill(0, SIGTTOU);
  // The lock is held from before the settings are saved until after they
  // are put back.
  if (lock_terminal(keyboard) != 0) return -1;
  sigset_t blocked = all_but_faults();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  catch_job_signals();
  terminal_held = 1;
  take_terminal();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  return 0;
}

void release_terminal() {
  if (!terminal_held) return;
  sigset_t blocked = all_but_faults();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  give_terminal_back();
  terminal_held = 0;
  prompt_text = nullptr;
  restore_job_signals();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  unlock_terminal();
}

void restore_terminal_from_signal() {
  int saved_errno = errno;
  // The run is ending: nothing may hold the terminal again, not even a
  // SIGCONT that arrives now. The lock goes with the process.
  terminal_held = 0;
  if (mode_applied) ::tcsetattr(keyboard, TCSANOW, &saved_settings);
  mode_applied = 0;
  errno = saved_errno;
}

bool keys_are_utf8() {
#ifdef IUTF8
  return terminal_held && (saved_settings.c_iflag & IUTF8) != 0;
#else
  return false;
#endif
}

int keyboard_descriptor() { return keyboard; }

bool keyboard_held() { return terminal_held != 0; }

unsigned char keyboard_erase_key() { return saved_settings.c_cc[VERASE]; }

}  // namespace platform
