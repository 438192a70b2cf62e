// The built program run as a child of the test.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "support.hpp"
#include "support_posix_internal.hpp"

namespace support {
namespace detail {

// The monotonic clock does not jump when the time of day is set, so deadlines built on it hold. 2
// s and 345678901 ns give 2345.
long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

namespace {

// The first process of the namespace, as the process in between sees it.
volatile pid_t first_of_namespace = -1;

// Runs as a signal handler, possibly in the middle of the waitpid loop below, which tests errno;
// hence the saving. The check for a positive pid matters, as kill with -1 would signal every
// process it may reach.
void pass_signal_on(int signal_number) {
  int saved_errno = errno;
  if (first_of_namespace > 0) kill(first_of_namespace, signal_number);
  errno = saved_errno;
}

// Returns in the first process of a new PID namespace; the caller's process
// stays in between, passing the ending signals on, and ends as it ends: its
// status, or death by the same signal. Killed outright, it takes the first
// process with it (PR_SET_PDEATHSIG), which takes the namespace.
void become_first_of_pid_namespace() {
  // unshare leaves the caller in its old namespace; only children forked afterwards are in the new
  // one, the first of them as pid 1. That is why a fork follows.
  if (unshare(CLONE_NEWPID) != 0) _exit(125);
  pid_t first = fork();
  if (first < 0) _exit(125);
  if (first == 0) {
    // The parent is outside the namespace, getppid gives 0: whether it went
    // before this took hold cannot be seen, and no test kills it so soon.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) _exit(125);
    return;
  }
  // Set before the handlers are installed, so that no signal finds the pid still missing.
  first_of_namespace = first;
  for (int signal_number : ending_signals()) set_signal(signal_number, pass_signal_on);
  int wait_status = 0;
  // A signal being passed on can interrupt the wait, which then simply starts again.
  while (waitpid(first, &wait_status, 0) < 0)
    if (errno != EINTR) _exit(125);
  if (WIFEXITED(wait_status)) _exit(WEXITSTATUS(wait_status));
  int ended_by = WTERMSIG(wait_status);
  // The handler installed above, or a blocked signal, would keep raise from ending this process,
  // so the default action comes back and the signal is unblocked first.
  set_signal(ended_by, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, ended_by);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  (void)raise(ended_by);
  // Not ended by it after all (cppcheck takes raise for the end).
  // cppcheck-suppress unreachableCode
  _exit(125);
}

}  // namespace

// The order of the steps counts: what needs root comes before the change of user, files are opened
// before descriptors are closed, and the limit on open files comes last. A limit or user below 0
// means leave as it is. Status 126 stands for a failed step here, 125 for a failed PID namespace
// and 127 for a failed execv.
[[noreturn]] void exec_velmix(const std::vector<std::string>& args, const run_options& options) {
  if (options.memory_lock_limit >= 0) {
    // Root may lock any amount; the limit holds for it too once the right
    // to (CAP_IPC_LOCK) has gone, which only root can give up.
    if (geteuid() == 0 && prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0) != 0) _exit(126);
    rlimit limit{static_cast<rlim_t>(options.memory_lock_limit),
                 static_cast<rlim_t>(options.memory_lock_limit)};
    if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) _exit(126);
  }
  // The same number serves as user and group. The chdir and the opening of files below then happen
  // with that user's rights.
  if (options.user >= 0 &&
      !become(static_cast<uid_t>(options.user), static_cast<gid_t>(options.user)))
    _exit(126);
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  umask(static_cast<mode_t>(options.umask_value));
  // Reset first, then ignore: the other way round the reset would undo the list. Ignored signals
  // stay ignored across execv.
  reset_signals();
  for (int signal_number : options.ignored_signals) set_signal(signal_number, SIG_IGN);
  // Zero for both limits means no core file. Where they are allowed, the soft limit is raised as
  // far as the hard one lets it.
  rlimit core{0, 0};
  if (options.core_files_allowed) {
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
  }
  setrlimit(RLIMIT_CORE, &core);
  if (options.file_size_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                 static_cast<rlim_t>(options.file_size_limit)};
    // A write past this limit raises SIGXFSZ, or fails with EFBIG if that signal is ignored.
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (!options.stdout_path.empty()) {
    // The umask set above still applies to the mode: with 077, a new file gets 0600 and not 0644.
    int file = open(options.stdout_path.c_str(),
                    O_WRONLY | O_CREAT | (options.append_stdout ? O_APPEND : O_TRUNC), 0644);
    if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(126);
    close(file);
  }
  if (!options.stdin_path.empty()) {
    int file = open(options.stdin_path.c_str(), O_RDONLY);
    if (file < 0 || dup2(file, STDIN_FILENO) < 0) _exit(126);
    close(file);
  }
  // A new session has no controlling terminal. A child from start_in_pty_to already leads its
  // session after login_tty, so there setsid fails and the child ends with 126.
  if (options.without_terminal && setsid() < 0) _exit(126);
  if (!options.stderr_path.empty()) {
    int file = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0 || dup2(file, STDERR_FILENO) < 0) _exit(126);
    close(file);
  }
  if (!options.fd3_path.empty()) {
    int file = open(options.fd3_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // If 3 is the lowest free descriptor, open returns 3 itself; closing it as a spare copy would
    // then lose the file.
    if (file < 0 || (file != 3 && dup2(file, 3) < 0)) _exit(126);
    if (file != 3) close(file);
  }
  // putenv keeps the pointer and makes no copy; the strings belong to options, which lives until
  // execv.
  for (const std::string& setting : options.env) putenv(const_cast<char*>(setting.c_str()));
  std::vector<char*> argv;
  // The program sees this name as its argv[0] even when options.program names another one, such as
  // /bin/sh.
  argv.push_back(const_cast<char*>("velmix"));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Closed after all the opens above, since open takes the lowest free number and would fill the
  // gap. Closed before the namespace's fork, so the process in between does not hold them either.
  for (int fd : options.closed_descriptors) close(fd);
  if (options.first_of_pid_namespace) become_first_of_pid_namespace();
  // A low limit would make the opens and dup2 calls above fail: with 3, for one, dup2 onto
  // descriptor 3 is refused. Descriptors already open stay open.
  if (options.open_files_limit >= 0) {
    rlimit limit{static_cast<rlim_t>(options.open_files_limit),
                 static_cast<rlim_t>(options.open_files_limit)};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
  }
  execv(options.program.empty() ? VELMIX_PATH : options.program.c_str(), argv.data());
  _exit(127);
}

// Sets one field and leaves the other alone: exit 3 gives status 3, while death by SIGTERM gives
// signal 15 and no status.
void fill_result(int wait_status, run_result& result) {
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
}

}  // namespace detail

using detail::exec_velmix;
using detail::fill_result;
using detail::now_ms;

// Empty if a PID namespace can be made, else the reason. The trial runs in a child, because a
// successful unshare would put the later children of the test process into the new namespace.
std::string pid_namespace_refusal() {
  int report[2];
  if (pipe(report) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    int refused = unshare(CLONE_NEWPID) == 0 ? 0 : errno;
    (void)!write(report[1], &refused, sizeof refused);
    _exit(0);
  }
  // With this copy open, the read below would wait for ever if the child died without writing.
  close(report[1]);
  int refused = -1;
  bool told = read(report[0], &refused, sizeof refused) == sizeof refused;
  close(report[0]);
  waitpid(pid, nullptr, 0);
  if (!told) return "the trial of a PID namespace ended without an answer";
  return refused == 0 ? "" : std::string("no PID namespace: ") + std::strerror(refused);
}

// Both /dev/null streams are only defaults: stdin_path and stdout_path in the options replace
// them. The child is left running, and the caller has to reap it, for instance with wait_for.
pid_t start_velmix(const std::vector<std::string>& args, const run_options& options) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    exec_velmix(args, options);
  }
  return pid;
}

run_result wait_for(pid_t pid, int timeout_ms) {
  run_result result;
  int wait_status = 0;
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    // A negative timeout blocks in waitpid, which then never returns 0, so the deadline and the
    // sleep play no part. Otherwise the child is looked at about every 10 ms.
    pid_t ended = waitpid(pid, &wait_status, timeout_ms < 0 ? 0 : WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return result;
    if (ended == 0 && now_ms() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      result.status = -2;
      return result;
    }
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fill_result(wait_status, result);
  return result;
}

run_result run_velmix(const std::vector<std::string>& args, const run_options& options) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], STDIN_FILENO);
    dup2(from_child[1], STDOUT_FILENO);
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    exec_velmix(args, options);
  }
  close(to_child[0]);
  close(from_child[1]);
  // The program may end without reading its input. The write then fails with EPIPE, and the input
  // is closed, where SIGPIPE would have ended the test process.
  set_signal(SIGPIPE, SIG_IGN);
  run_result result;
  std::size_t sent = 0;
  int input = to_child[1];
  if (options.input.empty()) {
    // With nothing to send, the program finds the end of its input at once.
    close(input);
    input = -1;
  }
  for (;;) {
    pollfd fds[2] = {{from_child[0], POLLIN, 0}, {input, POLLOUT, 0}};
    // Once the input is closed, only the first entry is polled.
    if (poll(fds, input >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (input >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t count = write(input, options.input.data() + sent, options.input.size() - sent);
      if (count > 0) sent += static_cast<std::size_t>(count);
      // Closing after the last byte is what tells the program that its input has ended.
      if (count < 0 || sent == options.input.size()) {
        close(input);
        input = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      ssize_t count = read(from_child[0], buffer, sizeof buffer);
      // POLLHUP can come with bytes still in the pipe. They are read first, and only a read of 0
      // ends the loop, when no process holds the writing end any more.
      if (count <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(count));
    }
  }
  if (input >= 0) close(input);
  close(from_child[0]);
  run_result ended = wait_for(pid);
  ended.output = std::move(result.output);
  return ended;
}

std::string closed_descriptors_taken(const std::vector<int>& descriptors) {
  run_options plain;
  plain.program = "/bin/sh";
  plain.closed_descriptors = descriptors;
  // /proc/self is the shell itself: its test is a builtin.
  std::vector<std::string> args{"-c", "for fd do [ -e /proc/self/fd/$fd ] && exit 1; done; exit 0",
                                "sh"};
  std::string listed;
  for (int fd : descriptors) {
    // The script gets the numbers as its arguments, after "sh" as its $0. For 3 and 5 it tests
    // /proc/self/fd/3, then /proc/self/fd/5, and exits with 1 at the first one that exists.
    args.push_back(std::to_string(fd));
    if (!listed.empty()) listed += ' ';
    listed += std::to_string(fd);
  }
  run_result result = run_velmix(args, plain);
  if (result.status == 0) return "";
  const char* preload = std::getenv("LD_PRELOAD");
  return "descriptors " + listed + ", closed before exec, are not all closed in /bin/sh (status " +
         std::to_string(result.status) +
         "): what this environment loads into every program opened a file there first, as "
         "faketime's library does with its shared memory (LD_PRELOAD=" +
         (preload != nullptr ? preload : "") + ")";
}

pid_t start_velmix_on(int stream, const std::vector<std::string>& args,
                      const run_options& options) {
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(stream, STDIN_FILENO) < 0 || dup2(stream, STDOUT_FILENO) < 0) _exit(126);
    // A stream numbered 0 to 2 is itself a standard stream, and closing it would take that away
    // from the program.
    if (stream > STDERR_FILENO) close(stream);
    exec_velmix(args, options);
  }
  return pid;
}

run_result run_velmix_to(int output, const std::vector<std::string>& args,
                         const run_options& options) {
  int keyboard[2];
  if (pipe(keyboard) != 0) std::abort();
  // Closed before the fork, so no writer is left and the program reads the end of its input at
  // once.
  close(keyboard[1]);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(keyboard[0], STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    close(keyboard[0]);
    exec_velmix(args, options);
  }
  close(keyboard[0]);
  return wait_for(pid);
}

piped_run start_piped(const std::vector<std::string>& args, const run_options& options) {
  int keys[2];
  int screen[2];
  if (pipe(keys) != 0 || pipe(screen) != 0) std::abort();
  piped_run run;
  run.pid = fork();
  if (run.pid == 0) {
    if (dup2(keys[0], STDIN_FILENO) < 0 || dup2(screen[1], STDOUT_FILENO) < 0) _exit(126);
    // The copies on 0 and 1 remain. If the child kept keys[1], its own input would never end, even
    // after the parent had closed its end.
    for (int end : {keys[0], keys[1], screen[0], screen[1]}) close(end);
    exec_velmix(args, options);
  }
  close(keys[0]);
  // The parent must not hold a writing end, or reading the screen would never reach its end.
  close(screen[1]);
  run.keys = keys[1];
  run.screen = screen[0];
  return run;
}

bool wait_for_text(piped_run& run, const std::string& text, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  while (run.shown.find(text) == std::string::npos) {
    pollfd ready{run.screen, POLLIN, 0};
    if (now_ms() > deadline) return false;
    int count = poll(&ready, 1, 10);
    if (count < 0 && errno != EINTR) return false;
    // Nothing came within 10 ms, or a signal interrupted the poll: back to the check of the
    // deadline.
    if (count <= 0) continue;
    char bytes[4096];
    ssize_t got = read(run.screen, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    // The end of the output means the text can no longer come, so there is no waiting for the
    // deadline.
    if (got <= 0) return false;
    run.shown.append(bytes, static_cast<std::size_t>(got));
  }
  return true;
}

// Closing the keys comes first, as a program that reads to the end of its input would otherwise
// not end. The rest of the output is read before the wait, since a full pipe would block the
// program.
run_result finish(piped_run& run) {
  close(run.keys);
  run.keys = -1;
  run.shown += read_to_end(run.screen);
  close(run.screen);
  run.screen = -1;
  run_result result = wait_for(run.pid);
  run.pid = -1;
  result.output = run.shown;
  return result;
}

void close_piped(piped_run& run) {
  if (run.pid > 0) {
    kill(run.pid, SIGKILL);
    waitpid(run.pid, nullptr, 0);
    run.pid = -1;
  }
  for (int* end : {&run.keys, &run.screen}) {
    if (*end >= 0) close(*end);
    *end = -1;
  }
}

// Runs the work in a child, so that what it changes in its process does not touch the test.
// `ended` becomes true only if the child wrote its whole text and exited with 0; a failed pipe or
// fork gives an empty text and false.
std::string said_by_child(const std::function<std::string()>& work, bool& ended) {
  ended = false;
  int report[2];
  if (pipe(report) != 0) return "";
  pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string said = work();
    bool sent = write(report[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    // _exit skips the exit handlers and the buffered output that the child has copied from the
    // test process.
    _exit(sent ? 0 : 1);
  }
  close(report[1]);
  // Read to the end before waiting: a text larger than the pipe holds would otherwise block the
  // child in its write.
  std::string said = child > 0 ? read_to_end(report[0]) : "";
  close(report[0]);
  int status = 0;
  ended = child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
          WEXITSTATUS(status) == 0;
  return said;
}

}  // namespace support
