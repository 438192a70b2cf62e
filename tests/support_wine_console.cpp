// Windows programs on wine's console, in a pseudo-terminal.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support.hpp"
#include "support_posix_internal.hpp"

namespace support {
namespace {

using detail::collect;
using detail::now_ms;
using detail::open_screen;
using detail::reset_signals;

// Started by a console's first program, wine's server and its services
// would be of that program's terminal and session, and end with them; the
// terminal would stay open while they run. So they are started first, in a
// session of their own with no terminal, as tools/wine-run does for ctest.
void start_wine_server() {
  static bool started = false;
  if (started) return;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 || dup2(null, STDOUT_FILENO) < 0 ||
        dup2(null, STDERR_FILENO) < 0 || setsid() < 0)
      _exit(126);
    reset_signals();
    execl(WINE_RUN_PATH, WINE_RUN_PATH, "cmd", "/c", "exit", static_cast<char*>(nullptr));
    _exit(127);
  }
  // A new wine prefix takes a few seconds to make.
  run_result result = wait_for(pid, 60000);
  if (result.status != 0) std::abort();
  started = true;
}

void draw_new(wine_console& console) {
  draw(console.shown, console.session.screen.substr(console.drawn));
  console.drawn = console.session.screen.size();
}

// The session and state of process `pid` from /proc/PID/stat; false when
// it is gone.
bool session_and_state(pid_t pid, pid_t& session, char& state) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command's name may hold blanks and parentheses: the fields follow
  // the last ')'.
  std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream fields(stat.substr(end + 1));
  pid_t parent = 0, group = 0;
  return static_cast<bool>(fields >> state >> parent >> group >> session);
}

// The processes that still run in the session led by `leader`.
std::vector<pid_t> running_in_session(pid_t leader) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    pid_t session = 0;
    char state = 0;
    if (session_and_state(static_cast<pid_t>(pid), session, state) && session == leader &&
        state != 'Z')
      found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

std::string command_line_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  for (char& c : line)
    if (c == '\0') c = ' ';
  return line;
}

}  // namespace

std::string windows_program(const std::string& name) {
  return std::string(VELMIX_WINDOWS_BUILD) + "/" + name;
}

wine_console start_on_wine_console(const std::vector<std::string>& command, const std::string& cwd,
                                   console_input input, const std::string& input_file) {
  start_wine_server();
  wine_console console;
  console.session = open_screen();
  std::array<int, 2> fed{-1, -1};
  if (input == console_input::pipe && pipe(fed.data()) != 0) std::abort();
  console.session.pid = fork();
  if (console.session.pid == 0) {
    close(console.session.master);
    if (login_tty(console.session.slave) != 0 || chdir(cwd.c_str()) != 0) _exit(126);
    int from = input == console_input::file   ? open(input_file.c_str(), O_RDONLY | O_CLOEXEC)
               : input == console_input::pipe ? fed[0]
                                              : STDIN_FILENO;
    if (from < 0 || (from != STDIN_FILENO && dup2(from, STDIN_FILENO) < 0)) _exit(126);
    if (input == console_input::pipe) close(fed[1]);
    reset_signals();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(WINE_RUN_PATH));
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(WINE_RUN_PATH, argv.data());
    _exit(127);
  }
  console.leader = console.session.pid;
  if (input == console_input::pipe) {
    // Written whole and ended: the file is smaller than a pipe holds.
    close(fed[0]);
    std::string bytes = read_file(input_file);
    bool written = write(fed[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    close(fed[1]);
    if (!written) std::abort();
  }
  fcntl(console.session.master, F_SETFL, fcntl(console.session.master, F_GETFL) | O_NONBLOCK);
  return console;
}

bool wait_for_screen(wine_console& console,
                     const std::function<bool(const std::vector<std::string>&)>& ready,
                     int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  for (;;) {
    draw_new(console);
    if (ready(rows_of(console.shown))) return true;
    if (now_ms() > deadline) return false;
    collect(console.session, 20);
  }
}

bool wait_for_row(wine_console& console, const std::string& row, int timeout_ms) {
  return wait_for_screen(
      console,
      [&](const std::vector<std::string>& rows) {
        return std::find(rows.begin(), rows.end(), row) != rows.end();
      },
      timeout_ms);
}

bool wait_for_rows(wine_console& console, const std::vector<std::string>& rows, int timeout_ms) {
  std::vector<std::string> expected = rows;
  expected.resize(SCREEN_ROWS);
  return wait_for_screen(
      console, [&](const std::vector<std::string>& shown) { return shown == expected; },
      timeout_ms);
}

bool type_on_console(wine_console& console, const std::string& keys, int timeout_ms) {
  if (!wait_for_held_mode(console.session, timeout_ms)) return false;
  send_keys(console.session, keys);
  return true;
}

run_result finish(wine_console& console, int timeout_ms) {
  long long deadline = now_ms() + timeout_ms;
  run_result result = finish(console.session, timeout_ms);
  // The console's host puts the terminal's settings back as it ends, a
  // moment after the program.
  while (!running_in_session(console.leader).empty() && now_ms() < deadline)
    collect(console.session, 5);
  draw_new(console);
  return result;
}

pid_t process_on_console(const wine_console& console, const std::string& program) {
  for (pid_t pid : running_in_session(console.leader))
    if (command_line_of(pid).find(program) != std::string::npos) return pid;
  return -1;
}

void close_console(wine_console& console) {
  // The console's host, its shell and what they started: all of them
  // processes of the session this test made.
  if (console.leader > 0)
    for (pid_t pid : running_in_session(console.leader)) kill(pid, SIGKILL);
  close_pty(console.session);
}

}  // namespace support
