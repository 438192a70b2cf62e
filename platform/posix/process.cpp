// The end of a run by a signal: every signal that would end the process is
// caught, so that the terminal is put back and a guarded output cleaned up
// before the process ends as that signal would have ended it.
#include "platform/process.hpp"

#include <sys/resource.h>
#include <unistd.h>
#include <array>
#include <csignal>

#include "platform/output_guard.hpp"
#include "platform/posix/signals.hpp"
#include "platform/progress_line.hpp"
#include "platform/signal_safe.hpp"
#include "platform/terminal.hpp"

namespace platform {
namespace {

// The ending signals: every catchable signal whose default action ends the
// process, with the faults and the system's own (signals.hpp). SIGTSTP,
// SIGTTIN and SIGTTOU only stop it (job_control.cpp), SIGKILL and SIGSTOP
// cannot be caught.
constexpr std::array ending_signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGPIPE, SIGALRM,
                                       SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

sigset_t ending_set() {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal_number : ending_signals) sigaddset(&ending, signal_number);
  for (int signal_number : posix::FAULT_SIGNALS) sigaddset(&ending, signal_number);
  posix::add_system_ending_signals(ending);
  return ending;
}

// The handler. It puts things right itself rather than note the signal for
// the main line, as readpassphrase(3) does: the main line may be blocked in
// a read of a pipe that nobody writes to, or a write to a full one,
// and never come to it.
VELMIX_SIGNAL_SAFE void end_by_signal(int signal_number) {
  clear_progress_line_at_end();
  give_terminal_back_at_end();
  clean_up_output_at_end();
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal_number, &fallback, nullptr);
  // Raised while blocked, and let through here: delivered with its default
  // action at once, and for a fault before the faulting instruction could
  // run again. The first process of a PID namespace (a container's
  // entrypoint, `unshare -pf`) is not ended so: the kernel drops a signal at
  // its default action that comes from inside, raise succeeds all the same,
  // and nothing is pending. The run must end anyway, as the clean-up above
  // already took its output, with the status a shell gives a death by that
  // signal.
  (void)::raise(signal_number);
  // raise returns here when the signal is blocked or dropped, whatever
  // cppcheck's library says of it.
  // cppcheck-suppress unreachableCode
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::_exit(128 + signal_number);
}

}  // namespace

void catch_endings() {
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);
  sigset_t ending = ending_set();
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  // One ending at a time: the terminal and the output are put right once;
  // and while the run ends, a stop or a continue must not hold the terminal
  // again.
  action.sa_mask = ending;
  for (int job_signal : {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT})
    sigaddset(&action.sa_mask, job_signal);
  // A signal ignored by the parent (nohup, a background job) stays ignored.
  // Each is caught and its earlier action read in one call, and an ignored
  // one put back; blocked meanwhile, such a signal is never caught, and when
  // it comes then it is dropped as it would have been.
  sigset_t previous_mask;
  ::sigprocmask(SIG_BLOCK, &ending, &previous_mask);
  for (int signal_number = 1; signal_number < posix::signal_number_limit(); ++signal_number) {
    if (sigismember(&ending, signal_number) != 1) continue;
    struct sigaction previous {};
    if (::sigaction(signal_number, &action, &previous) == 0 && previous.sa_handler == SIG_IGN)
      ::sigaction(signal_number, &previous, nullptr);
  }
  ::sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
}

}  // namespace platform
