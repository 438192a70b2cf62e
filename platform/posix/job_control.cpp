// Job control while the terminal is held: a stop (SIGTSTP, SIGTTIN, SIGTTOU)
// gives the terminal back as it was before the process stops, and a
// continue (SIGCONT) holds it again and writes the prompt anew.
//
// OpenBSD's readpassphrase(3) has handlers that only note the signal: its
// main line, woken from its read, gives the terminal back, raises the signal
// again and, continued, holds the terminal once more. These handlers do that
// work themselves, since the main line cannot be relied on to be woken in
// time. A stop must give the terminal back before the process stops, but a
// signal that comes just before a read starts (while a prompt is written,
// or between two keys) wakes no read: the process would neither stop nor
// give the terminal back until the next key. And after a SIGSTOP, which
// cannot be caught, the dialogue sits in its read on a terminal the shell
// has set to echo: only SIGCONT's handler can hold it again before the next
// key is shown. What is left to the main line is to go on reading.
//
// A PID namespace's first process is the exception: the kernel sends it no
// signal whose action is the default one, so its own stop never stops it.
// In the background it would go on reading, be refused, try to stop, and
// read again. It waits instead, as a stopped process would, in sigsuspend,
// until a SIGCONT (a shell's `fg`, which gives the terminal first) finds it
// in front. The handlers are installed without SA_RESTART: a read cut short
// returns to the key reader, which waits for a key before it reads, and
// never sits in a read while the shell takes the terminal (key_reader.cpp).
//
// The handlers run with every signal but the faults blocked.
#include "platform/posix/job_control.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>

#include "platform/posix/dialogue.hpp"
#include "platform/posix/signals.hpp"
#include "platform/posix/terminal.hpp"
#include "platform/signal_safe.hpp"

namespace platform::posix {
namespace {

// Caught only while the terminal is held.
constexpr std::array job_signals = {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT};

std::array<struct sigaction, job_signals.size()> previous_actions{};

sigset_t all_but_faults() {
  sigset_t signals;
  sigfillset(&signals);
  // A fault raised while blocked would kill at once (signals.hpp).
  for (int fault : FAULT_SIGNALS) sigdelset(&signals, fault);
  return signals;
}

// Whether the process's own stop is thrown away: the first process of a
// PID namespace (the system's init too), whose number is 1 in it.
VELMIX_SIGNAL_SAFE bool stops_are_dropped() { return ::getpid() == 1; }

// Waits while the process is in the background, with only the stop signals
// blocked: SIGCONT and the ending signals are let in, and their handlers
// run.
VELMIX_SIGNAL_SAFE void suspend_while_in_background() {
  sigset_t allowed;
  sigemptyset(&allowed);
  sigaddset(&allowed, SIGTSTP);
  sigaddset(&allowed, SIGTTIN);
  sigaddset(&allowed, SIGTTOU);
  while (in_background()) ::sigsuspend(&allowed);
}

// Only wakes sigsuspend: for a SIGCONT whose default action does nothing.
VELMIX_SIGNAL_SAFE void note_continue(int) {}

// Back in front after a stop: the shell has written over the screen, so the
// user is shown again what is awaited. The keys typed so far stay.
VELMIX_SIGNAL_SAFE void take_terminal_after_stop(bool stopped) {
  if (terminal_held() && take_terminal() && stopped) write_prompt_again();
}

// The handler of SIGTSTP, SIGTTIN and SIGTTOU: the shell gets its terminal
// back as it was, then the process stops as it would have without the
// handler.
VELMIX_SIGNAL_SAFE void stop_with_terminal_given_back(int signal_number) {
  int saved_errno = errno;
  give_terminal_back();
  // Not stopped when it cannot be: the dialogue goes on, held.
  bool stopped = stop_as_by_default(signal_number);
  // Not stopped, and behind another job: SIGCONT's handler takes the
  // terminal once the wait is over.
  if (!stopped && stops_are_dropped() && in_background())
    suspend_while_in_background();
  else
    take_terminal_after_stop(stopped);
  errno = saved_errno;
}

// The handler of SIGCONT: also after SIGSTOP, which cannot be caught.
VELMIX_SIGNAL_SAFE void take_terminal_again(int) {
  int saved_errno = errno;
  take_terminal_after_stop(true);
  errno = saved_errno;
}

}  // namespace

VELMIX_SIGNAL_SAFE bool stop_as_by_default(int signal_number) {
  struct sigaction standard {};
  struct sigaction ours {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(signal_number, &standard, &ours);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)::raise(signal_number);
  // Continued; or never stopped, when the kernel discards the stop for an
  // orphaned process group or a PID namespace's first process: raise
  // returns either way, whatever cppcheck's library says of it.
  // cppcheck-suppress unreachableCode
  ::sigprocmask(SIG_BLOCK, &only, nullptr);
  ::sigaction(signal_number, &ours, nullptr);
  // A stop ends with SIGCONT, which waits blocked where the handler blocks
  // it; a discarded one has none.
  sigset_t pending;
  return ::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1;
}

sigset_t block_signals() {
  sigset_t blocked = all_but_faults();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &blocked, &previous);
  return previous;
}

void restore_signals(const sigset_t& previous) { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }

void catch_job_signals() {
  struct sigaction action {};
  action.sa_mask = all_but_faults();
  action.sa_flags = 0;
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

void wait_until_in_front() {
  if (!stops_are_dropped()) return;
  sigset_t previous = block_signals();
  struct sigaction noted {};
  struct sigaction earlier {};
  noted.sa_handler = note_continue;
  sigemptyset(&noted.sa_mask);
  ::sigaction(SIGCONT, &noted, &earlier);
  suspend_while_in_background();
  ::sigaction(SIGCONT, &earlier, nullptr);
  restore_signals(previous);
}

void restore_job_signals() {
  for (std::size_t i = 0; i < job_signals.size(); ++i)
    ::sigaction(job_signals[i], &previous_actions[i], nullptr);
}

}  // namespace platform::posix
