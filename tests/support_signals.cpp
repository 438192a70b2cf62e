// Signals: the ones that end a process, and the dispositions a child
// starts with.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "support.hpp"
#include "support_posix_internal.hpp"

namespace support {

namespace {

struct named_signal {
  int number;
  const char* name;
};

// The signals a test names, by their names without SIG (as glibc's
// sigabbrev_np gives them, which musl lacks). MIPS has no SIGSTKFLT.
constexpr named_signal ending[] = {
    {SIGHUP, "HUP"},       {SIGINT, "INT"},   {SIGQUIT, "QUIT"}, {SIGTERM, "TERM"},
    {SIGPIPE, "PIPE"},     {SIGALRM, "ALRM"}, {SIGUSR1, "USR1"}, {SIGUSR2, "USR2"},
    {SIGVTALRM, "VTALRM"}, {SIGPROF, "PROF"}, {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"},
    {SIGIO, "IO"},         {SIGPWR, "PWR"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "STKFLT"},
#endif
    {SIGABRT, "ABRT"},     {SIGBUS, "BUS"},   {SIGFPE, "FPE"},   {SIGILL, "ILL"},
    {SIGSEGV, "SEGV"},     {SIGSYS, "SYS"},   {SIGTRAP, "TRAP"}};
constexpr named_signal stopping[] = {
    {SIGTSTP, "TSTP"}, {SIGSTOP, "STOP"}, {SIGTTIN, "TTIN"}, {SIGTTOU, "TTOU"}};

}  // namespace

const std::vector<int>& ending_signals() {
  // The real-time ones are represented by the first and the last.
  static const std::vector<int> signals = [] {
    std::vector<int> list;
    for (const named_signal& named : ending) list.push_back(named.number);
    list.push_back(SIGRTMIN);
    list.push_back(SIGRTMAX);
    return list;
  }();
  return signals;
}

std::string signal_name(int signal_number) {
  if (signal_number == SIGRTMIN) return "RTMIN";
  if (signal_number == SIGRTMAX) return "RTMAX";
  for (std::span<const named_signal> table :
       {std::span<const named_signal>(ending), std::span<const named_signal>(stopping)})
    for (const named_signal& named : table)
      if (named.number == signal_number) return named.name;
  return "SIG" + std::to_string(signal_number);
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
