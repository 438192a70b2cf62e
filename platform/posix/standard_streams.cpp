// The standard streams as the run was given them, and the stand-in that
// holds the place of one that was closed.
#include "platform/standard_streams.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <array>
#include <cerrno>

#include "platform/posix/file_identity.hpp"

namespace platform {
namespace {

// Standard input, output and error that were closed when the run started.
std::array<bool, 3> closed_at_start{};

// A socket that is connected to nothing takes the closed descriptor
// `wanted`, the lowest free one, since those below are open by now. No name
// opens it, so that /dev/stdin or /proc/self/fd/1 fail for a closed stream
// as they would without it; and every read or write on it fails at once,
// without waiting and without SIGPIPE: a message for a closed stream goes
// nowhere, as the stream's own owner wanted. Closed on exec through fcntl
// once made, which every POSIX system has (SOCK_CLOEXEC is only
// POSIX.1-2024's, and macOS lacks it); with one thread, nothing can start
// a program in between.
int hold_place_of(int wanted) {
  int stand_in = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (stand_in != wanted || ::fcntl(stand_in, F_SETFD, FD_CLOEXEC) != 0) {
    if (stand_in >= 0) ::close(stand_in);
    return -1;
  }
  // Kept open on purpose: it holds the place for the whole run.
  // cppcheck-suppress resourceLeak
  return 0;
}

}  // namespace

int open_standard_descriptors() {
  for (int wanted = STDIN_FILENO; wanted <= STDERR_FILENO; ++wanted) {
    if (::fcntl(wanted, F_GETFD) != -1 || errno != EBADF) continue;
    closed_at_start[static_cast<std::size_t>(wanted)] = true;
    if (hold_place_of(wanted) != 0) return -1;
  }
  return 0;
}

handle standard_input() { return closed_at_start[STDIN_FILENO] ? NO_HANDLE : STDIN_FILENO; }

handle standard_output() { return closed_at_start[STDOUT_FILENO] ? NO_HANDLE : STDOUT_FILENO; }

bool names_standard_output(const char* name) {
  posix::file_identity named{};
  posix::file_identity open{};
  return posix::identity_of(name, named) == 0 && posix::identity_of(STDOUT_FILENO, open) == 0 &&
         posix::proved_one_file(named, open);
}

}  // namespace platform
