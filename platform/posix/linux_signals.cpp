// The signals Linux has beyond POSIX's: SIGIO, SIGPWR and SIGSTKFLT, which
// end a process by default, and the real-time ones, SIGRTMIN to SIGRTMAX,
// below its NSIG. FreeBSD numbers its real-time signals past its NSIG of
// 32, up to _SIG_MAXSIG, and ignores SIGIO by default; macOS has no
// real-time signals.
#include "platform/posix/signals.hpp"

namespace platform::posix {

void add_system_ending_signals(sigset_t& set) {
  sigaddset(&set, SIGIO);
#ifdef SIGPWR
  sigaddset(&set, SIGPWR);
#endif
#ifdef SIGSTKFLT
  sigaddset(&set, SIGSTKFLT);
#endif
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    sigaddset(&set, signal_number);
}

int signal_number_limit() { return NSIG; }

}  // namespace platform::posix
