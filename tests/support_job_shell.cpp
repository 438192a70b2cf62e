// A stand-in shell that runs the program as a job in a pseudo-terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support.hpp"
#include "support_posix_internal.hpp"

namespace support {
namespace {

using detail::collect;
using detail::exec_velmix;
using detail::fill_result;
using detail::now_ms;
using detail::open_screen;

// Runs the program under a forked process that plays the shell, so that a test can stop, continue
// and watch it as a job. start_job_in_pty opens the terminal and two pipes, then forks; the shell
// sends the program's pid first, then raw wait statuses over `states`, and takes the orders `f`
// and `b` over `orders`. The test reads the statuses through next_job_state, which also drains the
// terminal. finish_job ends the shell but keeps the terminal open, and close_job closes that too.
[[noreturn]] void act_as_shell(const std::vector<std::string>& args, const std::string& cwd,
                               const job_options& options, int slave, int states, int orders) {
  if (login_tty(slave) != 0) _exit(126);
  // A shell ignores SIGTTOU to hand the terminal from group to group.
  set_signal(SIGTTOU, SIG_IGN);
  // With an inherited SIG_IGN the kernel would reap the program itself, and waitpid would have no
  // status to report.
  set_signal(SIGCHLD, SIG_DFL);
  pid_t program = fork();
  if (program == 0) {
    close(states);
    close(orders);
    // Parent and child both set the group and hand it the terminal, so both are in place whichever
    // runs first after the fork.
    setpgid(0, 0);
    // Must come before SIGTTOU is back at its default: this group may still be in the background,
    // and the call would then stop it.
    if (!options.background) tcsetpgrp(STDIN_FILENO, getpid());
    for (int signal_number : {SIGTSTP, SIGTTIN, SIGTTOU, SIGINT, SIGQUIT, SIGPIPE, SIGCONT})
      set_signal(signal_number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    run_options run;
    run.cwd = cwd;
    run.env = options.env;
    run.stdin_path = options.stdin_path;
    run.stdout_path = options.stdout_path;
    run.ignored_signals = options.ignored_signals;
    run.first_of_pid_namespace = options.first_of_pid_namespace;
    exec_velmix(args, run);
  }
  setpgid(program, program);
  if (!options.background) tcsetpgrp(STDIN_FILENO, program);
  if (write(states, &program, sizeof program) != sizeof program) _exit(125);
  for (;;) {
    int wait_status = 0;
    while (waitpid(program, &wait_status, WNOHANG | WUNTRACED | WCONTINUED) == program) {
      if (write(states, &wait_status, sizeof wait_status) != sizeof wait_status) _exit(125);
      if (WIFEXITED(wait_status) || WIFSIGNALED(wait_status)) _exit(0);
    }
    // Waiting at most 10 ms for an order brings the loop back to waitpid, so a state change is
    // passed on soon even when no order comes.
    pollfd order{orders, POLLIN, 0};
    if (poll(&order, 1, 10) <= 0) continue;
    char command = 0;
    ssize_t count = read(orders, &command, 1);
    if (count <= 0) {
      // The test has gone: nothing may outlive it.
      kill(program, SIGKILL);
      // poll skips a negative descriptor, so the closed pipe is not reported again while the loop
      // waits for the killed program's status.
      orders = -1;
    } else if (command == 'f') {
      tcsetpgrp(STDIN_FILENO, program);
      // Continued only once it has the terminal; the other way round it could read as a background
      // group and be stopped again by SIGTTIN.
      kill(-program, SIGCONT);
    } else if (command == 'b') {
      termios settings{};
      bool done = read(orders, &settings, sizeof settings) == sizeof settings &&
                  tcsetpgrp(STDIN_FILENO, getpgrp()) == 0 &&
                  tcsetattr(STDIN_FILENO, TCSANOW, &settings) == 0;
      int told = done ? 1 : 0;
      if (write(states, &told, sizeof told) != sizeof told) _exit(125);
    }
  }
}

// Ends the program if it still runs, then the shell, keeping the terminal.
void end_shell(pty_job& job) {
  // The whole group: the job's process may be the one in between of a PID
  // namespace, whose first process outlives it.
  if (job.session.pid > 0) {
    kill(-job.session.pid, SIGKILL);
    kill(job.session.pid, SIGKILL);
  }
  job.session.pid = -1;
  if (job.shell > 0) {
    // The shell exits by itself after passing on the program's end, so it is waited for before the
    // pipes close; with `states` closed first, that write would fail.
    while (waitpid(job.shell, nullptr, 0) < 0 && errno == EINTR) {
    }
    job.shell = -1;
  }
  for (int* end : {&job.states, &job.orders}) {
    if (*end >= 0) close(*end);
    *end = -1;
  }
}

}  // namespace

pty_job start_job_in_pty(const std::vector<std::string>& args, const std::string& cwd,
                         const job_options& options) {
  pty_job job;
  job.session = open_screen();
  if (options.adjust) {
    termios settings = settings_of(job.session.slave);
    options.adjust(settings);
    tcsetattr(job.session.slave, TCSANOW, &settings);
  }
  job.session.initial = settings_of(job.session.slave);
  int states[2], orders[2];
  if (pipe2(states, O_CLOEXEC) != 0 || pipe2(orders, O_CLOEXEC) != 0) std::abort();
  job.shell = fork();
  if (job.shell == 0) {
    close(job.session.master);
    close(states[0]);
    close(orders[1]);
    act_as_shell(args, cwd, options, job.session.slave, states[1], orders[0]);
  }
  // With the shell's ends closed here, a shell that dies early gives end of file: the read of the
  // pid returns 0 and session.pid stays -1.
  close(states[1]);
  close(orders[0]);
  job.states = states[0];
  job.orders = orders[1];
  pid_t program = -1;
  if (read(job.states, &program, sizeof program) == sizeof program) job.session.pid = program;
  fcntl(job.session.master, F_SETFL, fcntl(job.session.master, F_GETFL) | O_NONBLOCK);
  return job;
}

bool next_job_state(pty_job& job, int& wait_status, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    pollfd state{job.states, POLLIN, 0};
    // A closed pipe counts as ready too, so a shell that has gone gives false at once, not after
    // the timeout.
    if (poll(&state, 1, 0) > 0)
      return read(job.states, &wait_status, sizeof wait_status) == sizeof wait_status;
    if (now_ms() > deadline) return false;
    collect(job.session, 20);
  }
}

void bring_to_foreground(const pty_job& job) {
  if (write(job.orders, "f", 1) != 1) std::abort();
}

bool take_terminal_back(pty_job& job, const termios& settings) {
  if (write(job.orders, "b", 1) != 1 ||
      write(job.orders, &settings, sizeof settings) != sizeof settings)
    return false;
  int told = 0;
  // The answer is an int on the same pipe as the wait statuses, so a status queued earlier must
  // have been read before this call.
  return next_job_state(job, told) && told == 1;
}

namespace {

// The parent's number in /proc/PID/stat (its fourth field, after the name in
// parentheses, which may hold blanks), or -1.
pid_t parent_in_stat(const std::string& stat) {
  // The last parenthesis closes the name, which may hold others: "7 (a) b) S 42" gives state S and
  // parent 42.
  std::size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(after_name + 1));
  std::string state;
  long parent = -1;
  if (!(fields >> state >> parent)) return -1;
  return static_cast<pid_t>(parent);
}

// A child of `parent` found in /proc: in its own list of children where the
// kernel keeps one, else by every process's parent.
pid_t child_now(pid_t parent) {
  std::string own = std::to_string(parent);
  std::string listed = read_file("/proc/" + own + "/task/" + own + "/children");
  // The pids are separated by blanks and stol stops at the first one, so "812 815 " gives 812.
  if (!listed.empty()) return static_cast<pid_t>(std::stol(listed));
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (parent_in_stat(read_file(entry.path().string() + "/stat")) == parent)
      return static_cast<pid_t>(std::stol(name));
  }
  return -1;
}

}  // namespace

pid_t child_of(pid_t parent, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    pid_t child = child_now(parent);
    if (child > 0) return child;
    if (now_ms() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

long processor_ticks(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // After the name in parentheses, which may hold blanks: the state is field
  // 3, utime and stime fields 14 and 15.
  std::size_t after_name = stat.rfind(')');
  if (after_name == std::string::npos) return -1;
  std::istringstream fields(stat.substr(after_name + 2));
  std::string field;
  long user = 0;
  long system = 0;
  // Skips fields 3 to 13, eleven words, so that the next two read are 14 and 15.
  for (int number = 3; number <= 13 && fields >> field; ++number) {
  }
  if (!(fields >> user >> system)) return -1;
  return user + system;
}

run_result finish_job(pty_job& job, int timeout_ms) {
  run_result result;
  int wait_status = 0;
  for (;;) {
    if (!next_job_state(job, wait_status, timeout_ms)) {
      result.status = -2;
      break;
    }
    if (WIFEXITED(wait_status) || WIFSIGNALED(wait_status)) {
      fill_result(wait_status, result);
      // The shell has reaped the program, so its number may be reused; -1 keeps end_shell from
      // killing by it.
      job.session.pid = -1;
      break;
    }
  }
  collect(job.session, 0);
  result.output = job.session.screen;
  end_shell(job);
  return result;
}

void close_job(pty_job& job) {
  end_shell(job);
  close_pty(job.session);
}

termios shell_mode(const termios& settings) {
  termios shell = settings;
  shell.c_lflag |= ECHO | ECHOE | ICANON | ISIG | IEXTEN;
  shell.c_iflag |= ICRNL | IXON;
  shell.c_cc[VERASE] = '\b';
  return shell;
}

}  // namespace support
