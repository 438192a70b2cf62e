// Signals: the ones that end a process, and the dispositions a child
// starts with.
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support.hpp"
#include "support_posix_internal.hpp"

namespace support {

const std::vector<int>& ending_signals() {
  // The real-time ones are represented by the first and the last.
  static const std::vector<int> signals = {
      SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,   SIGUSR2,
      SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT, SIGABRT,
      SIGBUS,    SIGFPE,  SIGILL,  SIGSEGV, SIGSYS,  SIGTRAP, SIGRTMIN,  SIGRTMAX};
  return signals;
}

std::string signal_name(int signal_number) {
  if (signal_number == SIGRTMIN) return "RTMIN";
  if (signal_number == SIGRTMAX) return "RTMAX";
  return sigabbrev_np(signal_number);
}

void set_signal(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal_number, &action, nullptr) != 0) std::abort();
}

namespace detail {

void reset_signals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    // Those the C library keeps for itself refuse; they have nothing to reset.
    if (signal_number != SIGKILL && signal_number != SIGSTOP) (void)signal(signal_number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace detail

}  // namespace support
