/*
 * Runs the velmix program in child processes for the tests, with its folder, limits, signals and
 * descriptors arranged beforehand, and collects its output and how it ended. The starting
 * functions fork, and the child goes on to exec_velmix, or to /bin/sh for a shell command. On a
 * pseudo-terminal, a session keeps the child's pid, both ends of the terminal and the text shown
 * so far; the waiting functions add to that text as they poll. A job puts a small shell process in
 * between, which reports the program's stops and continues over pipes. Finishing reaps the child
 * and sets its pid to -1, but the terminal stays open until the session or job is closed.
 */
#include "support.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

namespace support {
namespace {

// Monotonic, so that setting the system clock cannot move a deadline. 2 s and 5,000,000 ns give
// 2005.
long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// In the child: never returns.
// The test process itself ignores SIGPIPE (see run_velmix), and gtest or a
// calling shell may have changed others: none of that may reach the child.
void reset_signals() {
  // An ignored signal stays ignored across exec, so each one has to be put back by hand.
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    // Those the C library keeps for itself refuse; they have nothing to reset.
    if (signal_number != SIGKILL && signal_number != SIGSTOP) (void)signal(signal_number, SIG_DFL);
  // The mask of blocked signals survives exec as well, so it is emptied too.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the child: never returns.
[[noreturn]] void exec_velmix(const std::vector<std::string>& args, const run_options& options) {
  // The folder comes first: relative paths for the redirections below are resolved inside it.
  // Status 126 means that the preparation failed, 127 that the program could not be executed.
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  umask(static_cast<mode_t>(options.umask_value));
  reset_signals();
  // Only after reset_signals, which would otherwise undo it. The program inherits these as
  // ignored.
  for (int signal_number : options.ignored_signals) set_signal(signal_number, SIG_IGN);
  // No core file by default: both limits are 0. Where core files are allowed, the soft limit is
  // raised to the hard one, as far as an unprivileged process may go.
  rlimit core{0, 0};
  if (options.core_files_allowed) {
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = core.rlim_max;
  }
  setrlimit(RLIMIT_CORE, &core);
  if (options.file_size_limit >= 0) {
    // The hard limit is set along with the soft one, so that an unprivileged program cannot raise
    // it again.
    rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                 static_cast<rlim_t>(options.file_size_limit)};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (!options.stdout_path.empty()) {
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
  // A new session has no controlling terminal, so the program cannot reach one through /dev/tty.
  // setsid refuses a process group leader, which a freshly forked child is not.
  if (options.without_terminal && setsid() < 0) _exit(126);
  if (!options.stderr_path.empty()) {
    int file = open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (file < 0 || dup2(file, STDERR_FILENO) < 0) _exit(126);
    close(file);
  }
  // putenv keeps the pointer and copies nothing: the strings in options must live until execv,
  // which they do because this function never returns.
  for (const std::string& setting : options.env) putenv(const_cast<char*>(setting.c_str()));
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("velmix"));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Closed last, since an open above would otherwise be given the lowest number freed here.
  for (int fd : options.closed_descriptors) close(fd);
  execv(VELMIX_PATH, argv.data());
  _exit(127);
}

// Sets either the status or the signal and leaves the other as it was. A wait status that tells of
// a stop or a continue changes neither.
void fill_result(int wait_status, run_result& result) {
  if (WIFEXITED(wait_status)) {
    result.status = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    result.signal = WTERMSIG(wait_status);
  }
}

}  // namespace

// mkdtemp writes the name it chose over the X's, so the pattern has to be a writable string, and
// holds the real path afterwards.
temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmix-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root = pattern;
}

temp_dir::~temp_dir() {
  // With an error_code, remove_all reports a failure there instead of throwing a filesystem error
  // out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// mkdtemp creates the folder with mode 0700, which shuts other users out; chmod opens it for
// reading and entering, whatever the umask. The copy of the program gets 0755 in the same way, so
// that they can run it.
folder_for_other_users::folder_for_other_users() {
  std::string pattern = "/tmp/velmix-shared-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chmod(pattern.c_str(), 0755) != 0) std::abort();
  root = pattern;
  copy = root + "/velmix";
  std::error_code failed;
  std::filesystem::copy_file(VELMIX_PATH, copy, failed);
  if (failed || chmod(copy.c_str(), 0755) != 0) std::abort();
}

folder_for_other_users::~folder_for_other_users() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

// lstat does not follow links, so a symlink whose target is missing counts as existing.
bool file_exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool make_hard_link(const std::string& existing, const std::string& new_name) {
  return link(existing.c_str(), new_name.c_str()) == 0;
}

// Maps each name in the folder to a description of what is there, without descending into
// subfolders. A folder that cannot be opened gives an empty map, just as an empty one does.
std::map<std::string, std::string> folder_snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return entries;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder;
    path += "/";
    path += name;
    struct stat status {};
    lstat(path.c_str(), &status);
    // Only regular files are read. Opening a fifo for reading could block until a writer comes, so
    // it is recorded by its kind alone.
    if (S_ISREG(status.st_mode)) {
      entries[name] = shown_bytes(read_file(path));
    } else if (S_ISLNK(status.st_mode)) {
      std::string target(4096, '\0');
      ssize_t length = readlink(path.c_str(), target.data(), target.size());
      // readlink adds no terminating null, so the string is cut to the length returned, or to
      // nothing on failure.
      target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
      entries[name] = "-> " + target;
    } else {
      entries[name] = S_ISFIFO(status.st_mode)  ? "fifo"
                      : S_ISDIR(status.st_mode) ? "folder"
                                                : "other";
    }
  }
  closedir(listing);
  return entries;
}

// Signals whose default action ends the process. SIGKILL, which no program can catch, is not among
// them.
const std::vector<int>& ending_signals() {
  // The real-time ones are represented by the first and the last.
  static const std::vector<int> signals = {
      SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM, SIGUSR1,   SIGUSR2,
      SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGIO,   SIGPWR,  SIGSTKFLT, SIGABRT,
      SIGBUS,    SIGFPE,  SIGILL,  SIGSEGV, SIGSYS,  SIGTRAP, SIGRTMIN,  SIGRTMAX};
  return signals;
}

std::string signal_name(int signal_number) {
  // sigabbrev_np has no abbreviation for real-time signals and returns null, from which no string
  // can be made; these two are therefore named first. For SIGINT it gives "INT".
  if (signal_number == SIGRTMIN) return "RTMIN";
  if (signal_number == SIGRTMAX) return "RTMAX";
  return sigabbrev_np(signal_number);
}

// Returns without waiting; the caller must reap the child, for example with wait_for. Input and
// output are /dev/null unless options redirect them in exec_velmix.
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

// A negative timeout blocks in waitpid until the child ends. Otherwise the child is polled every
// 10 ms and, past the deadline, killed and reaped, with status -2 to tell this from an exit
// status, which is 0 to 255.
run_result wait_for(pid_t pid, int timeout_ms) {
  run_result result;
  int wait_status = 0;
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    pid_t ended = waitpid(pid, &wait_status, timeout_ms < 0 ? 0 : WNOHANG);
    if (ended == pid) break;
    // An interrupted wait is tried again. After another error, such as there being no such child,
    // the result keeps its initial values.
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
    // Once duplicated, the originals must go: if the child kept the write end of its own input, it
    // would never see the end of that input.
    close(to_child[0]);
    close(to_child[1]);
    close(from_child[0]);
    close(from_child[1]);
    exec_velmix(args, options);
  }
  // The parent gives up its copies of the child's ends. With the write end of the output still
  // open here, the read below would never report the end.
  close(to_child[0]);
  close(from_child[1]);
  // If the program ends without reading all its input, the write then fails with EPIPE instead of
  // killing the test process. It stays ignored after this call.
  set_signal(SIGPIPE, SIG_IGN);
  run_result result;
  std::size_t sent = 0;
  int input = to_child[1];
  // With nothing to send, the pipe is closed at once and the program reads end of file.
  if (options.input.empty()) {
    close(input);
    input = -1;
  }
  for (;;) {
    pollfd fds[2] = {{from_child[0], POLLIN, 0}, {input, POLLOUT, 0}};
    if (poll(fds, input >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (input >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t count = write(input, options.input.data() + sent, options.input.size() - sent);
      if (count > 0) sent += static_cast<std::size_t>(count);
      // Closing after the last byte is what tells the program that its input is complete. A failed
      // write, as when the program has stopped reading, closes it too and drops the rest.
      if (count < 0 || sent == options.input.size()) {
        close(input);
        input = -1;
      }
    }
    // A hang-up may come without POLLIN once the writers are gone and the pipe is empty; the read
    // then returns 0 and ends the loop.
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      char buffer[4096];
      ssize_t count = read(from_child[0], buffer, sizeof buffer);
      if (count <= 0) break;
      result.output.append(buffer, static_cast<std::size_t>(count));
    }
  }
  if (input >= 0) close(input);
  close(from_child[0]);
  // wait_for builds a fresh result that holds only the way the program ended, so the output is
  // moved into it.
  run_result ended = wait_for(pid);
  ended.output = std::move(result.output);
  return ended;
}

pty_session start_in_pty(const std::vector<std::string>& args, const std::string& cwd,
                         const std::vector<std::string>& env) {
  return start_in_pty_to(-1, args, cwd, env);
}

namespace {

// A pseudo-terminal of 80 columns and 25 rows, its settings noted.
pty_session open_screen() {
  // The settings are taken before any program runs on the terminal, to have a state to compare
  // with later.
  pty_session session;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  if (openpty(&session.master, &session.slave, nullptr, nullptr, &size) != 0) std::abort();
  session.initial = settings_of(session.slave);
  return session;
}

// Waits up to timeout_ms for the first bytes, then reads until nothing is left. The master must be
// non-blocking, as the starting functions make it, or the last read would hang.
void collect(pty_session& session, int timeout_ms) {
  pollfd fd{session.master, POLLIN, 0};
  if (poll(&fd, 1, timeout_ms) <= 0) return;
  char buffer[4096];
  ssize_t count;
  while ((count = read(session.master, buffer, sizeof buffer)) > 0)
    session.screen.append(buffer, static_cast<std::size_t>(count));
}

}  // namespace

// Searches everything shown since the start, so text that appeared before the call counts as well.
// The text is looked for before the clock, so a timeout of 0 still finds what has already been
// collected.
bool wait_for_text(pty_session& session, const std::string& text, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  while (session.screen.find(text) == std::string::npos) {
    if (now_ms() > deadline) return false;
    collect(session, 20);
  }
  return true;
}

// The master is non-blocking and may take only part of the keys; the rest is tried again until the
// terminal has room. Any error but EAGAIN and EINTR gives up the remainder.
void send_keys(pty_session& session, const std::string& keys) {
  std::size_t sent = 0;
  while (sent < keys.size()) {
    ssize_t count = write(session.master, keys.data() + sent, keys.size() - sent);
    if (count > 0)
      sent += static_cast<std::size_t>(count);
    else if (errno != EAGAIN && errno != EINTR)
      break;
  }
}

// Keeps reading the screen while it waits, since a program with much to write would block on a
// full terminal and never end.
run_result finish(pty_session& session, int timeout_ms) {
  run_result result;
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    int wait_status = 0;
    pid_t ended = waitpid(session.pid, &wait_status, WNOHANG);
    if (ended == session.pid) {
      // Picks up what the program wrote just before it ended. The bytes are still there because
      // the session holds the slave open.
      collect(session, 0);
      fill_result(wait_status, result);
      session.pid = -1;
      break;
    }
    if (now_ms() > deadline) {
      kill(session.pid, SIGKILL);
      waitpid(session.pid, &wait_status, 0);
      session.pid = -1;
      result.status = -2;
      break;
    }
    collect(session, 20);
  }
  result.output = session.screen;
  return result;
}

// May be called after finish or twice: a pid or descriptor already dealt with is -1 and is
// skipped, so no reused number is killed or closed.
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

// A terminal in its usual output mode shows a newline as carriage return and newline: "a\nb"
// becomes "a\r\nb".
std::string on_screen(const std::string& text) {
  std::string shown;
  for (char c : text) shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return shown;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// No flags are set, so SA_RESTART is absent and a blocking call that a handler interrupts can fail
// with EINTR.
void set_signal(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal_number, &action, nullptr) != 0) std::abort();
}

termios settings_of(int terminal) {
  termios settings{};
  tcgetattr(terminal, &settings);
  return settings;
}

pid_t start_velmix_on(int stream, const std::vector<std::string>& args,
                      const run_options& options) {
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(stream, STDIN_FILENO) < 0 || dup2(stream, STDOUT_FILENO) < 0) _exit(126);
    // A stream numbered 0 to 2 is itself a standard descriptor and must stay open.
    if (stream > STDERR_FILENO) close(stream);
    exec_velmix(args, options);
  }
  return pid;
}

run_result run_velmix_to(int output, const std::vector<std::string>& args,
                         const run_options& options) {
  int keyboard[2];
  if (pipe(keyboard) != 0) std::abort();
  // Closed before the fork, so no writer is left and the program finds its input at the end at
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

pty_session start_in_pty_to(int output, const std::vector<std::string>& args,
                            const std::string& cwd, const std::vector<std::string>& env) {
  pty_session session = open_screen();
  session.pid = fork();
  if (session.pid == 0) {
    close(session.master);
    // login_tty starts a session with the slave as its controlling terminal and puts it on
    // descriptors 0, 1 and 2. A separate output must therefore be put in place afterwards.
    if (login_tty(session.slave) != 0) _exit(126);
    if (output >= 0) {
      dup2(output, STDOUT_FILENO);
      close(output);
    }
    run_options options;
    options.cwd = cwd;
    options.env = env;
    exec_velmix(args, options);
  }
  fcntl(session.master, F_SETFL, fcntl(session.master, F_GETFL) | O_NONBLOCK);
  return session;
}

namespace {

// Runs the program in a process group of its own and serves the test over two pipes. On states it
// writes the program's pid first, then each wait status as a raw int; on orders it takes single
// bytes, where 'f' means bring to the foreground. It exits once it has reported the program's end.
[[noreturn]] void act_as_shell(const std::vector<std::string>& args, const std::string& cwd,
                               const job_options& options, int slave, int states, int orders) {
  if (login_tty(slave) != 0) _exit(126);
  // A shell ignores SIGTTOU to hand the terminal from group to group.
  set_signal(SIGTTOU, SIG_IGN);
  // Were SIGCHLD ignored, the kernel would discard the child's status and waitpid could not report
  // how it ended.
  set_signal(SIGCHLD, SIG_DFL);
  pid_t program = fork();
  if (program == 0) {
    close(states);
    close(orders);
    setpgid(0, 0);
    // The child is not in the foreground group yet, so this call would stop it with SIGTTOU. It
    // still ignores that signal, as inherited from the shell, which is why the defaults are
    // restored only afterwards.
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
    exec_velmix(args, run);
  }
  // Done in both processes, because either may run first: the group has to exist before the
  // terminal is handed to it here.
  setpgid(program, program);
  if (!options.background) tcsetpgrp(STDIN_FILENO, program);
  if (write(states, &program, sizeof program) != sizeof program) _exit(125);
  for (;;) {
    int wait_status = 0;
    // Stops and continues are reported as well as the end. The inner loop forwards all changes
    // that are ready before it looks for orders.
    while (waitpid(program, &wait_status, WNOHANG | WUNTRACED | WCONTINUED) == program) {
      if (write(states, &wait_status, sizeof wait_status) != sizeof wait_status) _exit(125);
      if (WIFEXITED(wait_status) || WIFSIGNALED(wait_status)) _exit(0);
    }
    // The 10 ms timeout is also the pause between two looks at the program's state.
    pollfd order{orders, POLLIN, 0};
    if (poll(&order, 1, 10) <= 0) continue;
    char command = 0;
    ssize_t count = read(orders, &command, 1);
    if (count <= 0) {
      // The test has gone: nothing may outlive it.
      kill(program, SIGKILL);
      // poll skips a negative descriptor, so the closed pipe is not reported over and over while
      // the loop waits for the killed program.
      orders = -1;
    } else if (command == 'f') {
      // The terminal is handed over before the program continues; in the other order it could
      // touch the terminal while still in the background and be stopped again. The negative pid
      // reaches the whole group.
      tcsetpgrp(STDIN_FILENO, program);
      kill(-program, SIGCONT);
    }
  }
}

// Ends the program if it still runs, then the shell, keeping the terminal.
void end_shell(pty_job& job) {
  // Killing the program makes the shell report that and exit, so the wait below ends. The pipes
  // are closed only after that, as the shell still writes its last report to them.
  if (job.session.pid > 0) kill(job.session.pid, SIGKILL);
  job.session.pid = -1;
  if (job.shell > 0) {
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
  // Noted again, since adjust may have changed what open_screen noted.
  job.session.initial = settings_of(job.session.slave);
  int states[2], orders[2];
  // Close-on-exec keeps the pipes out of the program, which then has only the descriptors it would
  // get from a real shell.
  if (pipe2(states, O_CLOEXEC) != 0 || pipe2(orders, O_CLOEXEC) != 0) std::abort();
  job.shell = fork();
  if (job.shell == 0) {
    close(job.session.master);
    close(states[0]);
    close(orders[1]);
    act_as_shell(args, cwd, options, job.session.slave, states[1], orders[0]);
  }
  close(states[1]);
  close(orders[0]);
  job.states = states[0];
  job.orders = orders[1];
  pid_t program = -1;
  // Blocks until the shell has sent the pid. If the shell ended before that, the read comes up
  // short and the session's pid stays unset.
  if (read(job.states, &program, sizeof program) == sizeof program) job.session.pid = program;
  fcntl(job.session.master, F_SETFL, fcntl(job.session.master, F_GETFL) | O_NONBLOCK);
  return job;
}

// Looks for a state without waiting, then spends up to 20 ms collecting the screen, so the program
// can go on writing meanwhile. If the shell has gone, the read hits end of file and the result is
// false at once, before the deadline.
bool next_job_state(pty_job& job, int& wait_status, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    pollfd state{job.states, POLLIN, 0};
    if (poll(&state, 1, 0) > 0)
      return read(job.states, &wait_status, sizeof wait_status) == sizeof wait_status;
    if (now_ms() > deadline) return false;
    collect(job.session, 20);
  }
}

// Only sends the order and returns; the shell carries it out at its next poll, so the program may
// not be in the foreground yet.
void bring_to_foreground(const pty_job& job) {
  if (write(job.orders, "f", 1) != 1) std::abort();
}

// Passes over stops and continues until the program ends. The timeout starts anew with each state;
// when it runs out the status is -2 and end_shell kills the program.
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
      // The shell has already reaped the program, so its pid may be in use again and must not be
      // killed by end_shell.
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

// Held mode means that both echo and line editing are off; while either flag is set, the wait goes
// on. The slave shows the settings that the program made, as they belong to the terminal and not
// to a descriptor.
bool wait_for_held_mode(pty_session& session, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  while (settings_of(session.slave).c_lflag & (ECHO | ICANON)) {
    if (now_ms() > deadline) return false;
    collect(session, 5);
  }
  return true;
}

// Counts the bytes that wait in the terminal's input to be read; -1 if the terminal cannot tell.
int queued_keys(const pty_session& session) {
  int queued = 0;
  return ioctl(session.slave, FIONREAD, &queued) == 0 ? queued : -1;
}

bool wait_for_queued_keys(pty_session& session, int count, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    if (queued_keys(session) >= count) return true;
    if (now_ms() > deadline) return false;
    collect(session, 5);
  }
}

// Only switches flags on, leaves the other settings as they were, and makes backspace (8) the
// erase key.
termios shell_mode(const termios& settings) {
  termios shell = settings;
  shell.c_lflag |= ECHO | ECHOE | ICANON | ISIG | IEXTEN;
  shell.c_iflag |= ICRNL | IXON;
  shell.c_cc[VERASE] = '\b';
  return shell;
}

// The command finds the program as $VELMIX. It has no input and no controlling terminal; its
// output goes where the test's own goes, and is not in the result.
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

// Here the session's pid is that of the shell, so finish waits for the whole command and gives the
// shell's status.
pty_session start_shell_in_pty(const std::string& command, const std::string& cwd) {
  pty_session session = open_screen();
  session.pid = fork();
  if (session.pid == 0) {
    close(session.master);
    if (login_tty(session.slave) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
    reset_signals();
    setenv("VELMIX", VELMIX_PATH, 1);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  fcntl(session.master, F_SETFL, fcntl(session.master, F_GETFL) | O_NONBLOCK);
  return session;
}

}  // namespace support
