// The dialogue on a virtual console reached through a node that stands for
// it rather than being its own (/dev/tty0, /dev/console, /dev/tty), as a
// rescue shell or init=/bin/sh has its streams: as root, on a virtual
// console in text mode that no session has; skipped elsewhere. The console
// is a real device: the test reads its settings, types on it (TIOCSTI) only
// once a run holds it, and in every path drops the keys nobody read and
// puts back the settings it found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/kd.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

using namespace support::texts;

using support::expected_xor;
using support::read_file;
using support::write_file;

// Virtual consoles are major 4, minors 1 to 63 (/dev/tty1 to /dev/tty63).
constexpr unsigned VT_MAJOR = 4;
constexpr unsigned LAST_VT = 63;
constexpr int WAIT_MS = 5000;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool device_of(int fd, dev_t& device) {
  unsigned number = 0;
  if (ioctl(fd, TIOCGDEV, &number) != 0) return false;
  device = static_cast<dev_t>(number);
  return true;
}

std::string device_name(dev_t device) {
  return std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

// One run of the program in the console's session.
struct console_run {
  std::vector<std::string> args;
  std::string keyboard;            // standard input: a node that stands for the console, or a file
  bool screen_on_console = false;  // else standard output and error into "saidN"
  std::string password;
  // The console's own node, hidden from the run: an empty file of the test
  // ("cover") bound over it in a mount namespace of the run's own. The rest
  // of /dev stays, for what the environment preloads into every program.
  std::string hidden_node{};
  // In a session of its own, without a controlling terminal, as the kernel
  // starts init=/bin/sh on /dev/console.
  bool without_controlling_terminal = false;
  // Run as this user (and group of the number), once its streams are open,
  // if not -1.
  int user = -1;
};

struct console_case {
  const char* name;
  std::vector<console_run> runs;  // each after the one before holds the console
};

void PrintTo(const console_case& run, std::ostream* out) { *out << run.name; }

// In the child that leads the console's session: each run started in turn
// (all but the first on a byte from the test), their pids and then their
// wait statuses told as they end, and the console left without the hangup
// that a session leader's end would bring (which resets the console's
// settings) once the test closes `orders`.
[[noreturn]] void lead_session(const console_case& test_case, const std::string& cwd,
                               const std::string& program, int report, int orders,
                               const std::vector<int>& go) {
  int told = 0;
  if (setsid() < 0) told = errno;
  int console = told == 0 ? open("/dev/tty0", O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
  // Never taken from another session: no steal.
  if (told == 0 && (console < 0 || ioctl(console, TIOCSCTTY, 0) != 0)) told = errno;
  if (write(report, &told, sizeof told) != sizeof told || told != 0) _exit(0);
  std::vector<pid_t> pids;
  for (std::size_t i = 0; i < test_case.runs.size(); ++i) {
    const console_run& run = test_case.runs[i];
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      char byte = 0;
      if (i > 0 && read(go[i], &byte, 1) != 1) _exit(125);
      for (int signal_number = 1; signal_number < NSIG; ++signal_number)
        if (signal_number != SIGKILL && signal_number != SIGSTOP)
          (void)signal(signal_number, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(cwd.c_str()) != 0 || (run.without_controlling_terminal && setsid() < 0)) _exit(126);
      std::string said = "said" + std::to_string(i);
      // As a shell's < and > open them.
      int keyboard = open(run.keyboard.c_str(), O_RDONLY | O_NOCTTY);
      int screen = run.screen_on_console ? open(run.keyboard.c_str(), O_WRONLY | O_NOCTTY)
                                         : open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (keyboard < 0 || screen < 0 || dup2(keyboard, STDIN_FILENO) < 0 ||
          dup2(screen, STDOUT_FILENO) < 0 || dup2(screen, STDERR_FILENO) < 0)
        _exit(126);
      // The bind over the node stays in the run's own mount namespace.
      if (!run.hidden_node.empty() &&
          (unshare(CLONE_NEWNS) != 0 || !support::keep_mount_private(run.hidden_node) ||
           mount("cover", run.hidden_node.c_str(), nullptr, MS_BIND, nullptr) != 0))
        _exit(126);
      if (run.user >= 0 &&
          !support::become(static_cast<uid_t>(run.user), static_cast<gid_t>(run.user)))
        _exit(126);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>("velmix"));
      for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    pids.push_back(pid);
    if (write(report, &pid, sizeof pid) != sizeof pid) _exit(0);
  }
  for (std::size_t ended = 0; ended < pids.size(); ++ended) {
    std::array<int, 2> status{};
    pid_t pid = -1;
    while ((pid = waitpid(-1, &status[1], 0)) < 0 && errno == EINTR) {
    }
    if (pid < 0) break;
    status[0] = pid;
    if (write(report, status.data(), sizeof status) != sizeof status) _exit(0);
  }
  char byte = 0;
  while (read(orders, &byte, 1) > 0) {
  }
  // Given up by hand, the console is not hung up: the test still reads it.
  (void)signal(SIGHUP, SIG_IGN);
  ioctl(console, TIOCNOTTY);
  _exit(0);
}

// Whether a run can have `node` hidden in a mount namespace of its own: ""
// or why not (no mount point above it here, or no right to mount).
std::string why_not_hidden(const std::string& node) {
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) _exit(1);
    _exit(support::keep_mount_private(node) ? 0 : 2);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return "no process to try a mount namespace in";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 1)
    return "no mount namespace of its own to hide " + node + " in";
  // A chroot with /dev a folder of its own, say.
  return "no folder above " + node + " is a mount point here, which a private bind over it needs";
}

class OnConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string refusal = open_console();
    if (!refusal.empty()) GTEST_SKIP() << refusal;
  }

  void TearDown() override {
    if (leader > 0) {
      kill(leader, SIGKILL);
      waitpid(leader, nullptr, 0);
      leader = -1;
      // Its runs go with it (PR_SET_PDEATHSIG), and are reaped by another.
      for (pid_t pid : pids)
        for (long long deadline = now_ms() + WAIT_MS; kill(pid, 0) == 0 && now_ms() < deadline;)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int* fd : {&report, &orders}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    for (int fd : go)
      if (fd >= 0) close(fd);
    go.clear();
    put_console_back();
  }

  // The console behind /dev/tty0, its settings saved; "" or why not.
  std::string open_console() {
    if (geteuid() != 0) return "typing on a virtual console needs root";
    console = open("/dev/tty0", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (console < 0) return std::string("no virtual console: /dev/tty0: ") + std::strerror(errno);
    if (!device_of(console, device) || major(device) != VT_MAJOR || minor(device) < 1 ||
        minor(device) > LAST_VT)
      return "/dev/tty0 leads to no virtual console here";
    own_node = "/dev/tty" + std::to_string(minor(device));
    int mode = 0;
    if (ioctl(console, KDGETMODE, &mode) != 0 || mode != KD_TEXT)
      return "the virtual console " + own_node + " is in graphics mode: a display server has it";
    // One test on the console at a time, from whichever build.
    bool locked = false;
    for (long long deadline = now_ms() + 30000; !locked && now_ms() < deadline;) {
      locked = flock(console, LOCK_EX | LOCK_NB) == 0;
      if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!locked) return "another test keeps the virtual console";
    if (tcgetattr(console, &saved) != 0)
      return "the settings of " + own_node + " cannot be read: " + std::strerror(errno);
    have_saved = true;
    if ((saved.c_lflag & (ECHO | ICANON)) != (ECHO | ICANON))
      return own_node + " is not in its line mode, in which a run's held mode could be seen";
    return "";
  }

  // Whatever happened: no key typed here stays for another reader, and the
  // settings are as they were. The session's end may have hung up the
  // descriptor, and then the console's own node serves.
  void put_console_back() {
    if (console < 0) return;
    if (have_saved) {
      bool restored = tcflush(console, TCIFLUSH) == 0 && tcsetattr(console, TCSANOW, &saved) == 0;
      int again = restored ? -1 : open(own_node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      dev_t again_device = 0;
      if (again >= 0 && device_of(again, again_device) && again_device == device) {
        tcflush(again, TCIFLUSH);
        restored = tcsetattr(again, TCSANOW, &saved) == 0;
      }
      if (again >= 0) close(again);
      EXPECT_TRUE(restored) << "the settings of " << own_node << " could not be put back";
    }
    close(console);
    console = -1;
  }

  // Starts the session and its first run; false, with `why`, if the console
  // cannot be had.
  bool start(const console_case& test_case, std::string& why) {
    int report_pipe[2];
    int order_pipe[2];
    if (pipe2(report_pipe, O_CLOEXEC) != 0 || pipe2(order_pipe, O_CLOEXEC) != 0) std::abort();
    std::vector<int> go_read(test_case.runs.size(), -1);
    go.assign(test_case.runs.size(), -1);
    for (std::size_t i = 1; i < test_case.runs.size(); ++i) {
      int go_pipe[2];
      if (pipe2(go_pipe, O_CLOEXEC) != 0) std::abort();
      go_read[i] = go_pipe[0];
      go[i] = go_pipe[1];
    }
    leader = fork();
    if (leader == 0) {
      close(report_pipe[0]);
      close(order_pipe[1]);
      for (int fd : go)
        if (fd >= 0) close(fd);
      lead_session(test_case, run_root.empty() ? dir.root_path() : run_root,
                   program.empty() ? VELMIX_PATH : program, report_pipe[1], order_pipe[0], go_read);
    }
    close(report_pipe[1]);
    close(order_pipe[0]);
    for (int fd : go_read)
      if (fd >= 0) close(fd);
    report = report_pipe[0];
    orders = order_pipe[1];
    int told = -1;
    if (!read_report(&told, sizeof told) || told != 0) {
      why = told > 0 ? std::string("the console is not to be had as a controlling terminal: ") +
                           std::strerror(told)
                     : "the session never started";
      return false;
    }
    for (std::size_t i = 0; i < test_case.runs.size(); ++i) {
      pid_t pid = -1;
      if (!read_report(&pid, sizeof pid)) {
        why = "a run never started";
        return false;
      }
      pids.push_back(pid);
    }
    return true;
  }

  bool read_report(void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    std::size_t got = 0;
    long long deadline = now_ms() + WAIT_MS;
    while (got < size) {
      pollfd ready{report, POLLIN, 0};
      long long left = deadline - now_ms();
      if (left <= 0 || poll(&ready, 1, static_cast<int>(left)) <= 0) return false;
      ssize_t count = read(report, bytes + got, size - got);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return false;
      got += static_cast<std::size_t>(count);
    }
    return true;
  }

  // The next run's end: its pid and status.
  bool next_end(pid_t& pid, support::run_result& result) {
    std::array<int, 2> ended{};
    if (!read_report(ended.data(), sizeof ended)) return false;
    pid = ended[0];
    if (WIFEXITED(ended[1])) result.status = WEXITSTATUS(ended[1]);
    if (WIFSIGNALED(ended[1])) result.signal = WTERMSIG(ended[1]);
    return true;
  }

  bool wait_for_held_mode() {
    for (long long deadline = now_ms() + WAIT_MS; now_ms() < deadline;) {
      termios now{};
      if (tcgetattr(console, &now) == 0 && (now.c_lflag & (ECHO | ICANON)) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Whether /proc/locks shows `pid` waiting for a lock on the console's own
  // node.
  bool waits_for_the_console(pid_t pid) {
    struct stat node {};
    if (stat(own_node.c_str(), &node) != 0) return false;
    std::ostringstream file;
    file << std::hex << std::setfill('0') << std::setw(2) << major(node.st_dev) << ":"
         << std::setw(2) << minor(node.st_dev) << ":" << std::dec << node.st_ino;
    std::istringstream locks(read_file("/proc/locks"));
    std::string line;
    while (std::getline(locks, line)) {
      std::istringstream fields(line);
      std::string number, arrow, kind, advisory, type, holder, where;
      fields >> number >> arrow >> kind >> advisory >> type >> holder >> where;
      if (arrow == "->" && holder == std::to_string(pid) && where == file.str()) return true;
    }
    return false;
  }

  bool wait_until_waiting(pid_t pid) {
    for (long long deadline = now_ms() + WAIT_MS; now_ms() < deadline;) {
      if (waits_for_the_console(pid)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Whether the console shows `text` within the wait, read from its screen's
  // memory (/dev/vcsN: the rows one after another, so a text the last
  // column wrapped is whole there too).
  bool wait_for_on_console(const std::string& text) {
    std::string screen_memory = "/dev/vcs" + std::to_string(minor(device));
    for (long long deadline = now_ms() + WAIT_MS; now_ms() < deadline;) {
      if (read_file(screen_memory).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Typed on the console as on its keyboard; "" or why not.
  std::string type_keys(const std::string& keys) {
    for (char key : keys)
      if (ioctl(console, TIOCSTI, &key) != 0)
        return std::string("cannot type on the console: TIOCSTI: ") + std::strerror(errno);
    return "";
  }

  // Runs each of the case's runs in turn, each holding the console while the
  // next waits, and types each one's password twice.
  void run_case(const console_case& test_case) {
    for (const console_run& run : test_case.runs) {
      if (run.keyboard != "/dev/console") continue;
      int console_node = open("/dev/console", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      dev_t behind = 0;
      bool same = console_node >= 0 && device_of(console_node, behind) && behind == device;
      if (console_node >= 0) close(console_node);
      if (!same)
        GTEST_SKIP() << "/dev/console is not the virtual console " << own_node << " here (it is "
                     << (console_node >= 0 ? device_name(behind) : "not to be opened") << ")";
    }
    std::string input = support::random_bytes(9000, 81);
    write_file(here("in"), input);
    // For a run as another user too.
    ASSERT_EQ(chmod(here("in").c_str(), 0644), 0);
    // "node": a second node of the console, made in the test's folder, as
    // `mknod /dev/shm/t6 c 4 6` or a container runtime's --device makes one.
    for (const console_run& run : test_case.runs)
      if (run.keyboard == "node" && !support::file_exists(here("node")) &&
          mknod(here("node").c_str(), S_IFCHR | 0600, device) != 0)
        GTEST_SKIP() << "cannot make a node of the console: " << std::strerror(errno);
    std::string why;
    if (!start(test_case, why)) GTEST_SKIP() << why;
    for (std::size_t i = 0; i < test_case.runs.size(); ++i) {
      ASSERT_TRUE(wait_for_held_mode()) << "run " << i << " never held the console; it said ["
                                        << read_file(here("said" + std::to_string(i))) << "]";
      if (i + 1 < test_case.runs.size()) {
        // The next one, started now, must wait for this one's turn to end.
        ASSERT_EQ(write(go[i + 1], "g", 1), 1);
        ASSERT_TRUE(wait_until_waiting(pids[i + 1]))
            << "run " << i + 1 << " never waited for the lock on " << own_node;
        // The wait is told on the console itself, where the one at its
        // keyboard sees it.
        std::string line = waiting_for(own_node, pids[i]);
        line.pop_back();
        EXPECT_TRUE(wait_for_on_console(line)) << "no [" << line << "] on the console";
      }
      const std::string& password = test_case.runs[i].password;
      std::string entries = password;
      entries += "\r" + password + "\r";
      std::string typed = type_keys(entries);
      if (!typed.empty()) GTEST_SKIP() << typed;
      pid_t ended = -1;
      support::run_result result;
      ASSERT_TRUE(next_end(ended, result)) << "run " << i << " never ended";
      EXPECT_EQ(ended, pids[i]);
      EXPECT_EQ(result.status, 0) << "run " << i;
    }
    termios after{};
    ASSERT_EQ(tcgetattr(console, &after), 0);
    EXPECT_TRUE(support::same_settings(saved, after));
    for (std::size_t i = 0; i < test_case.runs.size(); ++i) {
      const console_run& run = test_case.runs[i];
      EXPECT_SAME_BYTES(read_file(here(run.args[1])), expected_xor(input, run.password, OFFSET));
      // With the data on standard input the dialogue is on the console.
      bool prompts_in_file = !run.screen_on_console && run.args[0] != "-";
      if (!run.screen_on_console) {
        EXPECT_EQ(read_file(here("said" + std::to_string(i))),
                  prompts_in_file ? FIRST + SECOND : "");
      }
    }
    end_session();
  }

  // The one run started is refused the terminal's lock: it says so, ends
  // with status 1 and leaves its output ("precious") and the console's
  // settings as they were.
  void expect_the_lock_refused() {
    pid_t ended = -1;
    support::run_result result;
    ASSERT_TRUE(next_end(ended, result)) << "the run never ended";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(here("said0")), support::could_not("lock", THE_TERMINAL));
    EXPECT_EQ(read_file(here("out0")), "precious");
    termios after{};
    ASSERT_EQ(tcgetattr(console, &after), 0);
    EXPECT_TRUE(support::same_settings(saved, after));
    end_session();
  }

  void end_session() {
    close(orders);
    orders = -1;
    waitpid(leader, nullptr, 0);
    leader = -1;
  }

  // A file of the folder the runs are in.
  std::string here(const std::string& name) const {
    return (run_root.empty() ? dir.root_path() : run_root) + "/" + name;
  }

  support::temp_dir dir;
  // The folder the runs are in and the program they run, if not the test's
  // folder and the built program.
  std::string run_root;
  std::string program;
  int console = -1;
  dev_t device = 0;
  std::string own_node;
  termios saved{};
  bool have_saved = false;
  pid_t leader = -1;
  int report = -1;
  int orders = -1;
  std::vector<int> go;
  std::vector<pid_t> pids;
};

class ConsoleDialogue : public OnConsole, public ::testing::WithParamInterface<console_case> {};

TEST_P(ConsoleDialogue, AsksAndTakesTurnsAsOnItsOwnNode) { run_case(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Nodes, ConsoleDialogue,
    ::testing::Values(
        console_case{"Tty0AsEveryStream", {{{"in", "out0"}, "/dev/tty0", true, "tty0 all"}}},
        console_case{"Tty0WithPromptsIntoAFile", {{{"in", "out0"}, "/dev/tty0", false, "tty0"}}},
        console_case{"DevTtyWithTheDataOnStandardInput",
                     {{{"-", "out0"}, "in", false, "through dev tty"}}},
        console_case{"ConsoleAsEveryStream", {{{"in", "out0"}, "/dev/console", true, "console"}}},
        console_case{"Tty0WithoutAControllingTerminal",
                     {{{"in", "out0"}, "/dev/tty0", false, "no ctty", "", true}}},
        console_case{"TwoRunsThroughTty0TakeTurns",
                     {{{"in", "out0"}, "/dev/tty0", false, "first"},
                      {{"in", "out1"}, "/dev/tty0", false, "second"}}},
        console_case{"ANodeElsewhereWaitsForTty0",
                     {{{"in", "out0"}, "/dev/tty0", false, "first"},
                      {{"in", "out1"}, "node", false, "second"}}},
        console_case{"Tty0WaitsForANodeElsewhere",
                     {{{"in", "out0"}, "node", true, "first"},
                      {{"in", "out1"}, "/dev/tty0", false, "second"}}}),
    [](const ::testing::TestParamInfo<console_case>& info) {
      return std::string(info.param.name);
    });

}  // namespace

namespace {

// With no node of the console in /dev (a /dev of a mount namespace of its
// own), a node of it elsewhere is locked itself, and the dialogue asks.
TEST_F(OnConsole, ThroughANodeElsewhereWithNoneInDevThatNodeIsLocked) {
  write_file(dir.path("cover"), "");
  run_case({"", {{{"in", "out0"}, "node", false, "elsewhere", own_node}}});
}

// As a user who may not open the console's node in /dev (nobody), through a
// node of it elsewhere that every user may open: no lock that the others
// take can be had, and the dialogue is refused. With a descriptor on the
// node in /dev, handed over by its owner, the lock is taken through it.
struct other_user_case {
  const char* name;
  bool own_node_handed_over;  // else a node elsewhere, open to every user
};

void PrintTo(const other_user_case& run, std::ostream* out) { *out << run.name; }

class OtherUserOnConsole : public OnConsole,
                           public ::testing::WithParamInterface<other_user_case> {};

TEST_P(OtherUserOnConsole, LocksTheNodeInDevOrIsRefused) {
  support::folder_for_other_users shared;
  run_root = shared.root_path();
  program = shared.program();
  write_file(here("out0"), "precious");
  ASSERT_EQ(chmod(here("out0").c_str(), 0666), 0);
  if (!GetParam().own_node_handed_over) {
    if (mknod(here("node").c_str(), S_IFCHR | 0666, device) != 0 ||
        chmod(here("node").c_str(), 0666) != 0)
      GTEST_SKIP() << "cannot make a node of the console: " << std::strerror(errno);
    struct stat in_dev {};
    ASSERT_EQ(stat(own_node.c_str(), &in_dev), 0);
    if ((in_dev.st_mode & 0006) != 0) GTEST_SKIP() << own_node << " is open to every user here";
    write_file(here("in"), "data");
    ASSERT_EQ(chmod(here("in").c_str(), 0644), 0);
    console_case test_case{
        "", {{{"in", "out0"}, "node", false, "", "", false, static_cast<int>(support::NOBODY)}}};
    std::string why;
    if (!start(test_case, why)) GTEST_SKIP() << why;
    expect_the_lock_refused();
  } else {
    run_case({"",
              {{{"in", "out0"},
                own_node,
                true,
                "handed over",
                "",
                false,
                static_cast<int>(support::NOBODY)}}});
  }
}

INSTANTIATE_TEST_SUITE_P(Nodes, OtherUserOnConsole,
                         ::testing::Values(other_user_case{"ANodeElsewhere", false},
                                           other_user_case{"TheNodeInDevHandedOver", true}),
                         [](const ::testing::TestParamInfo<other_user_case>& info) {
                           return std::string(info.param.name);
                         });

// Where no node of the console is at hand, no lock can keep another
// dialogue off it: the run says so and leaves the console alone.
TEST_F(OnConsole, WithoutANodeOfItTheDialogueIsRefusedSayingWhy) {
  write_file(dir.path("in"), "data");
  write_file(dir.path("out0"), "precious");
  write_file(dir.path("cover"), "");
  console_case test_case{"", {{{"in", "out0"}, "/dev/tty0", false, "", own_node}}};
  std::string why = why_not_hidden(own_node);
  if (!why.empty()) GTEST_SKIP() << why;
  if (!start(test_case, why)) GTEST_SKIP() << why;
  expect_the_lock_refused();
}

}  // namespace
