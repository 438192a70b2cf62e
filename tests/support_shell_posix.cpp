// Command lines run by /bin/sh with $VELMIX naming the built program.
#include <fcntl.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdlib>

#include "support.hpp"
#include "support_posix_internal.hpp"

namespace support {

using detail::open_screen;
using detail::reset_signals;

// The child leaves through _exit in each failing case, so that it never returns into the test's
// code: 126 when the folder or session cannot be set up, 127 when sh cannot be started.
run_result run_shell(const std::string& command, const std::string& cwd) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, STDIN_FILENO);
    if (chdir(cwd.c_str()) != 0 || setsid() < 0) _exit(126);
    reset_signals();
    setenv("VELMIX", VELMIX_PATH, 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return wait_for(pid);
}

pty_session start_shell_in_pty(const std::string& command, const std::string& cwd) {
  pty_session session = open_screen();
  session.pid = fork();
  if (session.pid == 0) {
    close(session.master);
    // login_tty starts a new session with the slave as controlling terminal and standard streams.
    if (login_tty(session.slave) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
    reset_signals();
    setenv("VELMIX", VELMIX_PATH, 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Reads from the master then return at once when the screen has nothing new.
  fcntl(session.master, F_SETFL, fcntl(session.master, F_GETFL) | O_NONBLOCK);
  return session;
}

}  // namespace support
