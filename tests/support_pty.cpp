// The program in a pseudo-terminal, and what the terminal shows and holds.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "support.hpp"
#include "support_posix_internal.hpp"

namespace support {
namespace detail {

pty_session open_screen() {
  pty_session session;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&session.master, &session.slave, nullptr, nullptr, &size) != 0) std::abort();
  // Read before a child is forked, so these are the settings the terminal had before the program
  // could change them.
  session.initial = settings_of(session.slave);
  return session;
}

void collect(pty_session& session, int timeout_ms) {
  pollfd fd{session.master, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  ssize_t count;
  // Needs the non-blocking master that start_in_pty_to sets up: once the terminal is drained, read
  // fails with EAGAIN and the loop ends. On a blocking master it would wait here, past the
  // timeout.
  while ((count = read(session.master, buffer, sizeof buffer)) > 0)
    session.screen.append(buffer, static_cast<std::size_t>(count));
}

}  // namespace detail

using detail::collect;
using detail::exec_velmix;
using detail::fill_result;
using detail::now_ms;
using detail::open_screen;

pty_session start_in_pty(const std::vector<std::string>& args, const std::string& cwd,
                         const std::vector<std::string>& env) {
  // -1 fails the test for a redirected output, so standard output stays on the terminal.
  return start_in_pty_to(-1, args, cwd, env);
}

bool wait_for_text(pty_session& session, const std::string& text, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  // The search covers everything shown since the start, so a text that is already there is found
  // at once, even if it came before the last keys.
  while (session.screen.find(text) == std::string::npos) {
    if (now_ms() > deadline) return false;
    collect(session, 20);
  }
  return true;
}

void take_screen(pty_session& session, int timeout_ms) { collect(session, timeout_ms); }

void answer(pty_session& session, const std::string& prompt, const std::string& keys) {
  // A failed ASSERT_TRUE returns from this function only: the keys are not sent, but the calling
  // test runs on unless it checks for the failure itself.
  ASSERT_TRUE(wait_for_text(session, on_screen(prompt))) << "screen so far: " << session.screen;
  send_keys(session, keys);
}

void send_keys(pty_session& session, const std::string& keys) {
  std::size_t sent = 0;
  while (sent < keys.size()) {
    // The master does not block, so a write may take only some of the keys, or none (EAGAIN) while
    // the terminal's input is full. The loop goes on from the first unsent byte; any other error
    // leaves the rest unsent.
    ssize_t count = write(session.master, keys.data() + sent, keys.size() - sent);
    if (count > 0)
      sent += static_cast<std::size_t>(count);
    else if (errno != EAGAIN && errno != EINTR)
      break;
  }
}

run_result finish(pty_session& session, int timeout_ms) {
  run_result result;
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    int wait_status = 0;
    pid_t ended = waitpid(session.pid, &wait_status, WNOHANG);
    if (ended == session.pid) {
      // The program's last output can still be in the terminal after it has ended; a timeout of 0
      // takes it without waiting for more.
      collect(session, 0);
      fill_result(wait_status, result);
      session.pid = -1;
      break;
    }
    if (now_ms() > deadline) {
      kill(session.pid, SIGKILL);
      waitpid(session.pid, &wait_status, 0);
      session.pid = -1;
      // An exit status lies between 0 and 255, so -2 cannot be mistaken for one. The output up to
      // the kill is still returned.
      result.status = -2;
      break;
    }
    // Reading while waiting keeps the terminal's buffer from filling up, which would block the
    // program in a write and keep it from ending.
    collect(session, 20);
  }
  result.output = session.screen;
  return result;
}

// Can follow finish or be called twice: the pid and both descriptors are -1 once dealt with, and
// so are skipped.
void close_pty(pty_session& session) {
  if (session.pid > 0) {
    kill(session.pid, SIGKILL);
    waitpid(session.pid, nullptr, 0);
    session.pid = -1;
  }
  if (session.master >= 0) close(session.master);
  if (session.slave >= 0) close(session.slave);
  session.master = session.slave = -1;
}

bool open_pseudo_terminal(int& master, int& slave) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  std::array<char, 64> name{};
  // The slave can be opened only after grantpt and unlockpt. If a step here fails, slave is left
  // as the caller had it.
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name.data(), name.size()) != 0)
    return false;
  slave = open(name.data(), O_RDWR | O_NOCTTY);
  return slave >= 0;
}

std::string on_screen(const std::string& text) {
  std::string shown;
  // Terminals by default send a newline as carriage return and newline, so "a\nb" is looked for as
  // "a\r\nb".
  for (char c : text) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return shown;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

termios settings_of(int terminal) {
  termios settings{};
  tcgetattr(terminal, &settings);
  return settings;
}

pty_session start_in_pty_to(int output, const std::vector<std::string>& args,
                            const std::string& cwd, const std::vector<std::string>& env) {
  run_options options;
  options.cwd = cwd;
  options.env = env;
  return start_in_pty_to(output, args, options);
}

pty_session start_in_pty_to(int output, const std::vector<std::string>& args,
                            const run_options& options) {
  pty_session session = open_screen();
  session.pid = fork();
  if (session.pid == 0) {
    close(session.master);
    // Starts a new session with the slave as its controlling terminal and as all three standard
    // streams. The redirection of output has to follow, or this would undo it.
    if (login_tty(session.slave) != 0) _exit(126);
    if (output >= 0) {
      dup2(output, STDOUT_FILENO);
      close(output);
    }
    exec_velmix(args, options);
  }
  fcntl(session.master, F_SETFL, fcntl(session.master, F_GETFL) | O_NONBLOCK);
  return session;
}

bool wait_for_held_mode(pty_session& session, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  // Waits until both flags are off: with ECHO off but ICANON still on, the loop goes on. The
  // parent's own slave descriptor shows the settings the program makes, as they belong to the
  // terminal.
  while (settings_of(session.slave).c_lflag & (ECHO | ICANON)) {
    if (now_ms() > deadline) return false;
    collect(session, 5);
  }
  return true;
}

int queued_keys(const pty_session& session) {
  int queued = 0;
  return ioctl(session.slave, FIONREAD, &queued) == 0 ? queued : -1;
}

bool wait_for_queued_keys(pty_session& session, int count, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    // More than `count` will do. A failed query gives -1, which is below any count from 0 up, so
    // it is tried again until the deadline.
    if (queued_keys(session) >= count) return true;
    if (now_ms() > deadline) return false;
    collect(session, 5);
  }
}

}  // namespace support
