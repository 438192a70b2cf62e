#include "platform/process.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "platform/console.hpp"

namespace platform {
namespace {

constexpr std::array ending_signals = {SIGHUP, SIGINT, SIGQUIT, SIGTERM,
                                       SIGPIPE};

const char* volatile guarded_name = nullptr;
const char* prepared_name = nullptr;
handle prepared_file = NO_HANDLE;

void end_by_signal(int signal_number) {
  restore_terminal_from_signal();
  if (const char* name = guarded_name) ::unlink(name);
  // Blocked while this handler runs, the raised signal is delivered with its
  // default action as soon as the handler returns.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

int open_standard_descriptors() {
  for (int wanted = STDIN_FILENO; wanted <= STDERR_FILENO; ++wanted) {
    if (::fcntl(wanted, F_GETFD) != -1 || errno != EBADF) continue;
    int fd;
    do {
      // The lowest free descriptor: the ones below are open by now.
      fd = ::open("/dev/null", wanted == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    } while (fd < 0 && errno == EINTR);
    if (fd != wanted) return -1;
  }
  return 0;
}

void catch_ending_signals() {
  struct sigaction action {};
  action.sa_handler = end_by_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : ending_signals) sigaddset(&action.sa_mask, signal_number);
  for (int signal_number : ending_signals) {
    struct sigaction previous {};
    // A signal ignored by the parent (nohup, a background job) stays ignored.
    if (::sigaction(signal_number, nullptr, &previous) == 0 &&
        previous.sa_handler == SIG_IGN)
      continue;
    ::sigaction(signal_number, &action, nullptr);
  }
}

void prepare_output(const char* name, handle file) {
  prepared_name = name;
  prepared_file = file;
}

int start_output(handle file) {
  if (empty_file(file) != 0) return -1;
  if (file == prepared_file && is_regular_file(file)) guarded_name = prepared_name;
  return 0;
}

void drop_output() {
  // Cleared only after the unlink, so that a signal in between still
  // removes the file.
  if (const char* name = guarded_name) {
    ::unlink(name);
    guarded_name = nullptr;
  }
}

void keep_output() { guarded_name = nullptr; }

}  // namespace platform
