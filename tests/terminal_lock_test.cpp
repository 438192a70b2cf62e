// The lock that makes dialogues on one terminal take turns: two runs on
// pseudo-terminals, as users who cannot open the terminal's device node where
// that matters (as root; those cases are skipped otherwise), and the order of
// the lock and the terminal's settings in a child of the test itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal.hpp"
#include "support.hpp"

// In-process runs of the terminal's hold and release make each change of the
// settings wait here, while the test looks at the lock.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" {
int __real_tcsetattr(int fd, int when, const termios* settings);
int __wrap_tcsetattr(int fd, int when, const termios* settings);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

namespace {

// Set in the child: the pipes to and from the test around each change.
int change_told = -1;
int change_allowed = -1;

}  // namespace

// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
int __wrap_tcsetattr(int fd, int when, const termios* settings) {
  if (change_told >= 0) {
    char byte = 'c';
    if (write(change_told, &byte, 1) != 1 || read(change_allowed, &byte, 1) != 1) _exit(125);
  }
  return __real_tcsetattr(fd, when, settings);
}

namespace {

using namespace support::texts;

using support::expected_xor;
using support::on_screen;
using support::read_file;
using support::settings_of;
using support::write_file;

// Collects the screen for `ms` milliseconds: no run writes a zero byte.
void collect_for(support::pty_session& session, int ms) {
  (void)support::wait_for_text(session, std::string(1, '\0'), ms);
}

// Whether another process holds a record lock on the file `fd` is open on,
// and which.
pid_t lock_holder(int fd) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return 0;
  return probe.l_pid;
}

struct user {
  uid_t uid = 0;
  gid_t gid = 0;
};

bool find_user(const char* name, user& found) {
  passwd entry{};
  passwd* result = nullptr;
  std::array<char, 4096> strings{};
  if (getpwnam_r(name, &entry, strings.data(), strings.size(), &result) != 0 || result == nullptr)
    return false;
  found.uid = entry.pw_uid;
  found.gid = entry.pw_gid;
  return true;
}

// The name of the terminal `fd` is open on, as the program shows it.
std::string terminal_name(int fd) {
  std::array<char, 64> name{};
  return ttyname_r(fd, name.data(), name.size()) == 0 ? std::string(name.data()) : "";
}

// A copy of the program that every user may run (support's), and beside it
// a folder that every user may write in.
class shared_folder {
 public:
  shared_folder() { ready = mkdir(work().c_str(), 0777) == 0 && chmod(work().c_str(), 0777) == 0; }
  std::string program() const { return copy.program(); }
  std::string work() const { return copy.path("work"); }
  std::string path(const std::string& name) const { return work() + "/" + name; }
  bool ready = false;

 private:
  support::folder_for_other_users copy;
};

// The command that runs `program` as `who` through setpriv, or as the
// test's own user when `who` is null.
std::string as_user(const user* who, const std::string& program) {
  std::string quoted = "'" + program + "'";
  if (who == nullptr) return quoted;
  return "setpriv --reuid=" + std::to_string(who->uid) + " --regid=" + std::to_string(who->gid) +
         " --clear-groups " + quoted;
}

// Users that cannot open a pseudo-terminal the test (root) opened.
class OtherUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "running as other users needs root";
    if (!find_user("nobody", nobody) || !find_user("daemon", daemon))
      GTEST_SKIP() << "no users nobody and daemon";
    if (support::run_shell("command -v setpriv > /dev/null", "/").status != 0)
      GTEST_SKIP() << "no setpriv to run the program as another user";
    ASSERT_TRUE(shared.ready) << "could not make a folder for every user";
  }
  void TearDown() override {
    for (support::pty_session* session : {&first, &second}) support::close_pty(*session);
  }

  // Answers both prompts with `password` and waits for the end.
  void agree(support::pty_session& session, const std::string& password) {
    support::answer(session, FIRST, password + "\r");
    support::answer(session, FIRST + SECOND, password + "\r");
    support::run_result result = support::finish(session);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, on_screen(FIRST + SECOND));
    EXPECT_TRUE(support::same_settings(session.initial, settings_of(session.slave)));
  }

  user nobody;
  user daemon;
  shared_folder shared;
  support::pty_session first;
  support::pty_session second;
};

// A node every terminal shares, here a private node of /dev/tty's number:
// the keyboard is opened by it, and another user on another terminal holds
// both kinds of lock on it. The dialogue still asks at once, since only a
// node of its own terminal is ever locked.
TEST_F(OtherUsers, LockOnANodeForEveryTerminalHoldsNobodyUp) {
  std::string node = shared.path("tty");
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(5, 0)) != 0 || chmod(node.c_str(), 0666) != 0)
    GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
  std::string input = support::random_bytes(3000, 61);
  write_file(shared.path("in"), input);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(openpty(&second.master, &second.slave, nullptr, nullptr, nullptr), 0);
  pid_t locker = fork();
  if (locker == 0) {
    close(ready[0]);
    // The node opens only in a process that has a terminal.
    if (setsid() < 0 || ioctl(second.slave, TIOCSCTTY, 0) != 0) _exit(1);
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    int fd = -1;
    if (!support::become(daemon.uid, daemon.gid) ||
        (fd = open(node.c_str(), O_RDWR | O_NOCTTY)) < 0 || flock(fd, LOCK_EX) != 0 ||
        fcntl(fd, F_SETLK, &whole) != 0 || write(ready[1], "r", 1) != 1)
      _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  bool locked = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (locked) {
    first = support::start_shell_in_pty(
        "exec " + as_user(&nobody, shared.program()) + " in out < tty", shared.work());
    agree(first, "pw");
    EXPECT_SAME_BYTES(read_file(shared.path("out")), expected_xor(input, "pw", OFFSET));
  }
  kill(locker, SIGKILL);
  waitpid(locker, nullptr, 0);
  ASSERT_TRUE(locked) << "the other user could not lock the node";
}

// Each on its own terminal, as users who can open neither terminal's node,
// with the keys from /dev/tty: neither waits for the other.
TEST_F(OtherUsers, DialoguesOnTwoTerminalsDoNotWaitForEachOther) {
  std::string first_input = support::random_bytes(3000, 62);
  std::string second_input = support::random_bytes(4000, 63);
  write_file(shared.path("in1"), first_input);
  write_file(shared.path("in2"), second_input);
  first = support::start_shell_in_pty(
      "exec " + as_user(&nobody, shared.program()) + " - out1 < in1", shared.work());
  ASSERT_TRUE(support::wait_for_text(first, on_screen(FIRST))) << first.screen;
  second = support::start_shell_in_pty(
      "exec " + as_user(&daemon, shared.program()) + " - out2 < in2", shared.work());
  agree(second, "two");
  agree(first, "one");
  EXPECT_SAME_BYTES(read_file(shared.path("out1")), expected_xor(first_input, "one", OFFSET));
  EXPECT_SAME_BYTES(read_file(shared.path("out2")), expected_xor(second_input, "two", OFFSET));
}

// Two dialogues on one terminal at once, from one script: the second says
// once that it waits for the first, and asks once the first has given the
// terminal back, so that nothing typed is echoed and the terminal ends as it
// was before both, however each gets the terminal, whoever runs it, and
// however the two end: also when the first is killed outright, leaving its
// held mode on the terminal.
struct two_dialogues_case {
  const char* name;
  // One run's arguments and redirections, % standing for its number.
  const char* command;
  bool as_other_users;  // the first as nobody, the second as daemon
  int first_killed;     // by this signal while it asks; 0: it mistypes once, then agrees
  bool second_killed;   // while it waits
};

void PrintTo(const two_dialogues_case& run, std::ostream* out) { *out << run.name; }

std::string numbered(const std::string& command, int number) {
  std::string result;
  for (char c : command) result += c == '%' ? std::to_string(number) : std::string(1, c);
  return result;
}

class TwoDialogues : public OtherUsers, public ::testing::WithParamInterface<two_dialogues_case> {
 protected:
  void SetUp() override {
    if (GetParam().as_other_users) {
      OtherUsers::SetUp();
    } else {
      ASSERT_TRUE(shared.ready) << "could not make a folder for every user";
    }
  }
  pid_t pid_in(const std::string& name) {
    std::string text;
    for (int tries = 0; tries < 500 && (text = read_file(shared.path(name))).empty(); ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return text.empty() ? -1 : std::stoi(text);
  }
};

TEST_P(TwoDialogues, TakeTheTerminalInTurn) {
  const two_dialogues_case& run = GetParam();
  std::string first_input = support::random_bytes(5000, 41);
  std::string second_input = support::random_bytes(7000, 42);
  write_file(shared.path("in1"), first_input);
  write_file(shared.path("in2"), second_input);
  std::string program_1 = as_user(run.as_other_users ? &nobody : nullptr, shared.program());
  std::string program_2 = as_user(run.as_other_users ? &daemon : nullptr, shared.program());
  support::pty_session& session = first;
  session = support::start_shell_in_pty(
      "exec 3<&0; " + program_1 + " " + numbered(run.command, 1) + " & echo $! > pid1; " +
          "while [ ! -e go ]; do sleep 0.01; done; " + program_2 + " " + numbered(run.command, 2) +
          " & echo $! > pid2; wait",
      shared.work());
  termios before = session.initial;
  ASSERT_TRUE(support::wait_for_text(session, on_screen(FIRST)));
  pid_t first_pid = pid_in("pid1");
  write_file(shared.path("go"), "");
  pid_t second_pid = pid_in("pid2");
  ASSERT_GT(second_pid, 0);
  std::string screen = FIRST + waiting_for(terminal_name(session.slave), first_pid);
  // The second says once that it waits, and does not ask while the first
  // holds the terminal.
  EXPECT_TRUE(support::wait_for_text(session, on_screen(screen)));
  collect_for(session, 300);
  ASSERT_EQ(session.screen, on_screen(screen));
  if (run.second_killed) {
    ASSERT_EQ(kill(second_pid, SIGTERM), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (run.first_killed != 0) {
    ASSERT_EQ(kill(first_pid, run.first_killed), 0);
  } else {
    support::send_keys(session, "one\r");
    ASSERT_TRUE(support::wait_for_text(session, on_screen(screen += SECOND)));
    support::send_keys(session, "wrong\r");
    ASSERT_TRUE(support::wait_for_text(session, on_screen(screen += MISMATCH + FIRST)));
    support::send_keys(session, "one\r");
    ASSERT_TRUE(support::wait_for_text(session, on_screen(screen += SECOND)));
    support::send_keys(session, "one\r");
  }
  if (!run.second_killed) {
    ASSERT_TRUE(support::wait_for_text(session, on_screen(screen += FIRST)))
        << "screen so far: " << session.screen;
    // The second holds the terminal over the settings from before both.
    EXPECT_FALSE(settings_of(session.slave).c_lflag & ECHO);
    support::send_keys(session, "two\r");
    ASSERT_TRUE(support::wait_for_text(session, on_screen(screen += SECOND)));
    support::send_keys(session, "two\r");
  }
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(screen));
  EXPECT_TRUE(support::same_settings(before, settings_of(session.slave)));
  if (run.first_killed == 0) {
    EXPECT_SAME_BYTES(read_file(shared.path("out1")), expected_xor(first_input, "one", OFFSET));
  }
  if (!run.second_killed) {
    EXPECT_SAME_BYTES(read_file(shared.path("out2")), expected_xor(second_input, "two", OFFSET));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, TwoDialogues,
    ::testing::Values(
        two_dialogues_case{"EachOpensTheTerminal", "in% out% < /dev/tty", false, 0, false},
        two_dialogues_case{"BothShareOneDescriptor", "in% out% <&3", false, 0, false},
        two_dialogues_case{"FirstKilledWhileAsking", "in% out% < /dev/tty", false, SIGTERM, false},
        two_dialogues_case{"FirstKilledOutright", "in% out% < /dev/tty", false, SIGKILL, false},
        two_dialogues_case{"FirstKilledOutrightSharingOneDescriptor", "in% out% <&3", false,
                           SIGKILL, false},
        two_dialogues_case{"SecondKilledWhileWaiting", "in% out% <&3", false, 0, true},
        two_dialogues_case{"BothKilled", "in% out% < /dev/tty", false, SIGTERM, true},
        two_dialogues_case{"DataOnStandardInput", "- out% < in%", false, 0, false},
        two_dialogues_case{"OtherUsersEachOpenTheTerminal", "in% out% < /dev/tty", true, 0, false},
        two_dialogues_case{"OtherUsersShareOneDescriptor", "in% out% <&3", true, 0, false},
        two_dialogues_case{"OtherUsersGiveTheDataOnStandardInput", "- out% < in%", true, 0, false},
        two_dialogues_case{"OtherUsersFirstKilledWhileAsking", "in% out% <&3", true, SIGTERM,
                           false}),
    [](const ::testing::TestParamInfo<two_dialogues_case>& info) {
      return std::string(info.param.name);
    });

// The wait is told on the terminal, to the one at its keyboard, also where
// the prompts go into a file (velmix in out > said), and where standard
// error does too.
class WaitLine : public ::testing::TestWithParam<const char*> {};

TEST_P(WaitLine, IsShownOnTheTerminalWhenThePromptsGoIntoAFile) {
  support::temp_dir dir;
  std::string second_input = support::random_bytes(3000, 68);
  write_file(dir.path("in1"), support::random_bytes(3000, 69));
  write_file(dir.path("in2"), second_input);
  write_file(dir.path("err"), "");
  support::pty_session session = support::start_shell_in_pty(
      "\"$VELMIX\" in1 out1 < /dev/tty & echo $! > pid1; while [ ! -e go ]; do sleep 0.01; "
      "done; \"$VELMIX\" in2 out2 < /dev/tty > said " +
          std::string(GetParam()) + " & wait",
      dir.root_path());
  ASSERT_TRUE(support::wait_for_text(session, on_screen(FIRST))) << session.screen;
  pid_t holder = std::stoi(read_file(dir.path("pid1")));
  write_file(dir.path("go"), "");
  std::string screen = FIRST + waiting_for(terminal_name(session.slave), holder);
  EXPECT_TRUE(support::wait_for_text(session, on_screen(screen)));
  collect_for(session, 300);
  ASSERT_EQ(session.screen, on_screen(screen));
  EXPECT_EQ(read_file(dir.path("said")), "");
  support::send_keys(session, "one\r");
  ASSERT_TRUE(support::wait_for_text(session, on_screen(screen += SECOND)));
  support::send_keys(session, "one\r");
  for (int tries = 0; tries < 500 && read_file(dir.path("said")) != FIRST; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  support::send_keys(session, "two\r");
  for (int tries = 0; tries < 500 && read_file(dir.path("said")) != FIRST + SECOND; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  support::send_keys(session, "two\r");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(screen));
  EXPECT_EQ(read_file(dir.path("said")), FIRST + SECOND);
  EXPECT_SAME_BYTES(read_file(dir.path("out2")), expected_xor(second_input, "two", OFFSET));
  EXPECT_TRUE(support::same_settings(session.initial, settings_of(session.slave)));
  EXPECT_EQ(read_file(dir.path("err")), "");
  support::close_pty(session);
}

INSTANTIATE_TEST_SUITE_P(Streams, WaitLine, ::testing::Values("", "2> err"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == '\0' ? "ErrorOnTheTerminal"
                                                                    : "ErrorIntoAFile");
                         });

// A dialogue in a PID namespace of its own that waits for one outside it,
// as a container's on the host's terminal does, has no number for the
// holder: the line names it another process, and the dialogue asks once the
// other has given the terminal back.
TEST(WaitLineHolder, OutsideThePidNamespaceIsAnotherProcess) {
  std::string refusal = support::pid_namespace_refusal();
  if (!refusal.empty()) GTEST_SKIP() << refusal;
  support::temp_dir dir;
  std::string second_input = support::random_bytes(3000, 71);
  write_file(dir.path("in1"), support::random_bytes(3000, 72));
  write_file(dir.path("in2"), second_input);
  support::pty_session session = support::start_in_pty({"in1", "out1"}, dir.root_path());
  ASSERT_TRUE(support::wait_for_text(session, on_screen(FIRST))) << session.screen;
  support::run_options options;
  options.cwd = dir.root_path();
  options.first_of_pid_namespace = true;
  pid_t second = support::start_velmix_on(session.slave, {"in2", "out2"}, options);
  std::string screen = FIRST + waiting_for_another_process(terminal_name(session.slave));
  EXPECT_TRUE(support::wait_for_text(session, on_screen(screen)));
  collect_for(session, 300);
  EXPECT_EQ(session.screen, on_screen(screen));
  if (HasFailure()) {
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
    support::close_pty(session);
    return;
  }
  support::send_keys(session, "one\r");
  EXPECT_TRUE(support::wait_for_text(session, on_screen(screen += SECOND)));
  support::send_keys(session, "one\r");
  EXPECT_TRUE(support::wait_for_text(session, on_screen(screen += FIRST))) << session.screen;
  support::send_keys(session, "two\r");
  EXPECT_TRUE(support::wait_for_text(session, on_screen(screen += SECOND)));
  support::send_keys(session, "two\r");
  auto second_result = support::wait_for(second, 5000);
  auto first_result = support::finish(session);
  EXPECT_EQ(first_result.status, 0);
  EXPECT_EQ(second_result.status, 0);
  EXPECT_EQ(first_result.output, on_screen(screen));
  EXPECT_SAME_BYTES(read_file(dir.path("out2")), expected_xor(second_input, "two", OFFSET));
  support::close_pty(session);
}

// Reads from `fd` into `got` until `text` is there; false on timeout or at
// the end.
bool read_until(int fd, std::string& got, const std::string& text, int timeout_ms = 5000) {
  for (int waited = 0; got.find(text) == std::string::npos; waited += 10) {
    if (waited >= timeout_ms) return false;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    std::array<char, 256> bytes{};
    ssize_t count = read(fd, bytes.data(), bytes.size());
    if (count <= 0) return false;
    got.append(bytes.data(), static_cast<std::size_t>(count));
  }
  return true;
}

// Starts `velmix in out` in `folder`, in a process group of its own, with
// the keys from `master` (whose other end is `slave`) and its standard
// output and error into a new pipe, whose read end `said` gets.
pid_t start_on_master(int master, int slave, const std::string& folder, const char* in,
                      const char* out, int& said) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    if (setpgid(0, 0) != 0 || dup2(master, STDIN_FILENO) < 0 || dup2(ends[1], STDOUT_FILENO) < 0 ||
        dup2(ends[1], STDERR_FILENO) < 0 || chdir(folder.c_str()) != 0)
      _exit(126);
    close(master);
    close(slave);
    execl(VELMIX_PATH, "velmix", in, out, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  said = ends[0];
  return pid;
}

// Keys from a pseudo-terminal's master, as a program that drives another
// hands them over, for two dialogues at once: the second waits for the
// first's turn to end without a word, since a line written on the terminal
// would come back through the master as keys, for either dialogue.
TEST(TurnBehindAMaster, IsWaitedForWithoutALine) {
  support::temp_dir dir;
  std::string first_input = support::random_bytes(3000, 75);
  std::string second_input = support::random_bytes(3000, 76);
  write_file(dir.path("in1"), first_input);
  write_file(dir.path("in2"), second_input);
  int master = -1;
  int slave = -1;
  ASSERT_TRUE(support::open_pseudo_terminal(master, slave));
  int said_first = -1;
  int said_second = -1;
  std::string first_said;
  std::string second_said;
  pid_t first_run = start_on_master(master, slave, dir.root_path(), "in1", "out1", said_first);
  ASSERT_GT(first_run, 0);
  EXPECT_TRUE(read_until(said_first, first_said, FIRST)) << first_said;
  pid_t second_run = start_on_master(master, slave, dir.root_path(), "in2", "out2", said_second);
  ASSERT_GT(second_run, 0);
  // Nothing tells when it has found the turn taken: it is given the time to.
  EXPECT_FALSE(read_until(said_second, second_said, FIRST, 300)) << "the second did not wait";
  EXPECT_EQ(write(slave, "one\rone\r", 8), 8);
  auto first_result = support::wait_for(first_run, 5000);
  first_said += support::read_to_end(said_first);
  EXPECT_EQ(first_result.status, 0);
  EXPECT_EQ(first_said, FIRST + SECOND);
  EXPECT_TRUE(read_until(said_second, second_said, FIRST)) << second_said;
  EXPECT_EQ(write(slave, "two\rtwo\r", 8), 8);
  auto second_result = support::wait_for(second_run, 5000);
  second_said += support::read_to_end(said_second);
  EXPECT_EQ(second_result.status, 0);
  EXPECT_EQ(second_said, FIRST + SECOND);
  close(said_first);
  close(said_second);
  close(slave);
  close(master);
  EXPECT_SAME_BYTES(read_file(dir.path("out1")), expected_xor(first_input, "one", OFFSET));
  EXPECT_SAME_BYTES(read_file(dir.path("out2")), expected_xor(second_input, "two", OFFSET));
}

// A dialogue's turn ends with the dialogue, not with the run: a second
// dialogue on the terminal asks at once while the first still reads its
// slow input, here a named pipe that the test keeps open.
TEST(TurnGivenUp, WhenTheDialogueEndsNotTheRun) {
  support::temp_dir dir;
  std::string first_input = support::random_bytes(3000, 73);
  std::string second_input = support::random_bytes(3000, 74);
  write_file(dir.path("in2"), second_input);
  ASSERT_EQ(mkfifo(dir.path("slow").c_str(), 0600), 0);
  // Open for reading too, so that neither open waits for the other end.
  int slow = open(dir.path("slow").c_str(), O_RDWR | O_CLOEXEC);
  if (slow < 0 || write(slow, first_input.data(), 1000) != 1000) {
    if (slow >= 0) close(slow);
    FAIL() << "the named pipe could not be opened and written";
  }
  support::pty_session session = support::start_shell_in_pty(
      "\"$VELMIX\" - out1 < slow & while [ ! -e go ]; do sleep 0.01; done; "
      "\"$VELMIX\" in2 out2 < /dev/tty & wait",
      dir.root_path());
  std::string screen = FIRST;
  EXPECT_TRUE(support::wait_for_text(session, on_screen(screen))) << session.screen;
  support::send_keys(session, "one\r");
  EXPECT_TRUE(support::wait_for_text(session, on_screen(screen += SECOND)));
  support::send_keys(session, "one\r");
  // Its input read, the first run's dialogue is over.
  int queued = 1;
  for (int tries = 0; tries < 500 && ioctl(slow, FIONREAD, &queued) == 0 && queued > 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(queued, 0) << "the first run never read its input";
  write_file(dir.path("go"), "");
  EXPECT_TRUE(support::wait_for_text(session, on_screen(screen += FIRST))) << session.screen;
  collect_for(session, 100);
  EXPECT_EQ(session.screen, on_screen(screen)) << "the second waited";
  if (HasFailure()) {
    close(slow);
    support::close_pty(session);
    return;
  }
  support::send_keys(session, "two\r");
  EXPECT_TRUE(support::wait_for_text(session, on_screen(screen += SECOND)));
  support::send_keys(session, "two\r");
  for (int tries = 0; tries < 500 && read_file(dir.path("out2")).size() < second_input.size();
       ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The first still reads: the rest of its input, then its end.
  EXPECT_EQ(write(slow, first_input.data() + 1000, first_input.size() - 1000),
            static_cast<ssize_t>(first_input.size() - 1000));
  close(slow);
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(screen));
  EXPECT_SAME_BYTES(read_file(dir.path("out1")), expected_xor(first_input, "one", OFFSET));
  EXPECT_SAME_BYTES(read_file(dir.path("out2")), expected_xor(second_input, "two", OFFSET));
  EXPECT_TRUE(support::same_settings(session.initial, settings_of(session.slave)));
  support::close_pty(session);
}

// Standard input given as the terminal's own node, read-only as `<` opens
// it, and the other streams elsewhere: the node is opened anew for writing
// to take the lock through, and the dialogue asks as usual.
TEST(LockNode, IsReopenedForWritingFromAReadOnlyKeyboard) {
  support::temp_dir dir;
  std::string input = support::random_bytes(3000, 70);
  write_file(dir.path("in"), input);
  support::pty_session session = support::start_shell_in_pty(
      "exec \"$VELMIX\" in out < \"$(tty)\" > said 2>&1", dir.root_path());
  ASSERT_TRUE(support::wait_for_held_mode(session)) << read_file(dir.path("said"));
  support::send_keys(session, "pw\rpw\r");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0) << read_file(dir.path("said"));
  EXPECT_EQ(result.output, "");
  EXPECT_EQ(read_file(dir.path("said")), FIRST + SECOND);
  EXPECT_SAME_BYTES(read_file(dir.path("out")), expected_xor(input, "pw", OFFSET));
  EXPECT_TRUE(support::same_settings(session.initial, settings_of(session.slave)));
  support::close_pty(session);
}

// A dialogue stopped with kill -TSTP keeps the terminal's lock while the
// shell has the terminal back. A second run typed at the shell says once,
// on the terminal, that it waits, and Ctrl-C ends it with the terminal as it
// was; the first, brought back with fg, asks again and ends as usual.
TEST(StoppedHolder, SecondRunSaysItWaitsAndCtrlCEndsIt) {
  support::temp_dir dir;
  std::string input = support::random_bytes(3000, 64);
  write_file(dir.path("in1"), input);
  write_file(dir.path("in2"), support::random_bytes(3000, 65));
  // A shell with job control: each run a job of its own, in front by fg.
  support::pty_session session = support::start_shell_in_pty(
      "set -m; trap : INT\n"
      "\"$VELMIX\" in1 out1 & echo $! > pid1; fg %1 > /dev/null; echo '[stopped]'\n"
      "\"$VELMIX\" in2 out2 & fg %2 > /dev/null; echo \"[second ended $?]\"\n"
      "while [ ! -e go ]; do sleep 0.01; done; fg %1 > /dev/null; echo \"[first ended $?]\"\n",
      dir.root_path());
  ASSERT_TRUE(support::wait_for_text(session, on_screen(FIRST))) << session.screen;
  pid_t holder = std::stoi(read_file(dir.path("pid1")));
  ASSERT_EQ(kill(holder, SIGTSTP), 0);
  std::string waiting = FIRST + "[stopped]\n" + waiting_for(terminal_name(session.slave), holder);
  EXPECT_TRUE(support::wait_for_text(session, on_screen(waiting)));
  // Nothing but the line: the terminal stays the shell's, as it was.
  collect_for(session, 300);
  ASSERT_EQ(session.screen, on_screen(waiting));
  EXPECT_TRUE(support::same_settings(session.initial, settings_of(session.slave)));
  support::send_keys(session, "\x03");
  std::string ended = on_screen(waiting) + "^C" + on_screen("[second ended 130]\n");
  ASSERT_TRUE(support::wait_for_text(session, ended)) << session.screen;
  EXPECT_TRUE(support::same_settings(session.initial, settings_of(session.slave)));
  write_file(dir.path("go"), "");
  ASSERT_TRUE(support::wait_for_text(session, ended + on_screen(FIRST))) << session.screen;
  support::send_keys(session, "pw\r");
  ASSERT_TRUE(support::wait_for_text(session, ended + on_screen(FIRST + SECOND)));
  support::send_keys(session, "pw\r");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, ended + on_screen(FIRST + SECOND + "[first ended 0]\n"));
  EXPECT_TRUE(support::same_settings(session.initial, settings_of(session.slave)));
  EXPECT_SAME_BYTES(read_file(dir.path("out1")), expected_xor(input, "pw", OFFSET));
  support::close_pty(session);
}

// In a child of the test with a terminal of its own: each change of the
// terminal's settings, to the held mode and back, is made while the lock is
// held, so that a second dialogue never saves the first one's held mode as
// the terminal's settings. Each change waits for the test to look.
TEST(HeldTerminal, ChangesTheSettingsOnlyUnderTheLock) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before = settings_of(slave);
  int told[2];
  int allowed[2];
  ASSERT_EQ(pipe(told), 0);
  ASSERT_EQ(pipe(allowed), 0);
  pid_t child = fork();
  if (child == 0) {
    close(told[0]);
    close(allowed[1]);
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || dup2(slave, STDIN_FILENO) < 0)
      _exit(126);
    change_told = told[1];
    change_allowed = allowed[0];
    int held = platform::hold_terminal();
    platform::release_terminal();
    _exit(held == 0 ? 0 : 1);
  }
  close(told[1]);
  close(allowed[0]);
  std::vector<pid_t> holders;
  char byte = 0;
  while (read(told[0], &byte, 1) == 1) {
    holders.push_back(lock_holder(slave));
    if (write(allowed[1], "a", 1) != 1) break;
  }
  close(told[0]);
  close(allowed[1]);
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) << wait_status;
  // The lock's holder at the held mode's change and at the settings' return.
  EXPECT_EQ(holders, (std::vector<pid_t>{child, child}));
  EXPECT_TRUE(support::same_settings(before, settings_of(slave)));
  close(master);
  close(slave);
}

// In a mount namespace of its own with a new devpts instance on /dev/pts,
// /dev/pts/N names another terminal than the one of that number outside. A
// dialogue on the outer one never locks the inner one's node: with a
// descriptor on its own terminal it asks there; with only /dev/tty it has no
// lock to take and refuses. The inner one asks at once in either case.
struct devpts_case {
  const char* name;
  bool output_on_terminal;  // else standard output and error are files
};

void PrintTo(const devpts_case& run, std::ostream* out) { *out << run.name; }

class PrivateDevpts : public ::testing::TestWithParam<devpts_case> {};

std::string described(const char* which, const support::run_result& result) {
  return std::string(which) + ": status " + std::to_string(result.status) + ", screen [" +
         result.output + "]\n";
}

// In the child: the namespace, the inner terminal of the outer one's number,
// the two runs; returns what they showed, or "skip: " and why.
std::string run_in_private_devpts(const devpts_case& run, const support::temp_dir& dir,
                                  support::pty_session& outer) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("skip: unshare: ") + std::strerror(errno);
  // Nothing mounted here may reach the system's own mounts.
  if (!support::keep_mount_private("/dev/pts"))
    return std::string("skip: no mount to keep private above /dev/pts: ") + std::strerror(errno);
  if (mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0600") != 0)
    return std::string("skip: devpts: ") + std::strerror(errno);
  unsigned number = 0;
  if (ioctl(outer.master, TIOCGPTN, &number) != 0) return "outer terminal has no number";
  support::pty_session inner;
  // Those below the number stay open while the child lives, so that the
  // number is the next one's.
  for (;;) {
    int master = open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
    unsigned inner_number = 0;
    if (master < 0) return "no inner terminal";
    if (ioctl(master, TIOCGPTN, &inner_number) != 0 || inner_number > number) {
      close(master);
      return "inner terminal not numbered in turn";
    }
    if (inner_number == number) {
      inner.master = master;
      break;
    }
  }
  int unlock = 0;
  std::string name = "/dev/pts/" + std::to_string(number);
  if (ioctl(inner.master, TIOCSPTLCK, &unlock) != 0 ||
      (inner.slave = open(name.c_str(), O_RDWR | O_NOCTTY)) < 0)
    return "inner terminal not opened";
  fcntl(inner.master, F_SETFL, fcntl(inner.master, F_GETFL) | O_NONBLOCK);
  outer.pid = fork();
  if (outer.pid == 0) {
    int data = open(dir.path("in1").c_str(), O_RDONLY);
    int said = open(dir.path("said").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int screen = run.output_on_terminal ? outer.slave : said;
    if (chdir(dir.root_path().c_str()) != 0 || setsid() < 0 ||
        ioctl(outer.slave, TIOCSCTTY, 0) != 0 || dup2(data, STDIN_FILENO) < 0 ||
        dup2(screen, STDOUT_FILENO) < 0 || dup2(screen, STDERR_FILENO) < 0)
      _exit(126);
    execl(VELMIX_PATH, "velmix", "-", "out1", static_cast<char*>(nullptr));
    _exit(127);
  }
  bool outer_asks = support::wait_for_text(outer, on_screen(FIRST), 1000);
  inner.pid = fork();
  if (inner.pid == 0) {
    if (chdir(dir.root_path().c_str()) != 0 || setsid() < 0 ||
        ioctl(inner.slave, TIOCSCTTY, 0) != 0)
      _exit(126);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
      if (dup2(inner.slave, fd) < 0) _exit(126);
    execl(VELMIX_PATH, "velmix", "in2", "out2", static_cast<char*>(nullptr));
    _exit(127);
  }
  support::wait_for_text(inner, on_screen(FIRST));
  support::send_keys(inner, "inner\r");
  support::wait_for_text(inner, on_screen(FIRST + SECOND));
  support::send_keys(inner, "inner\r");
  std::string outcome = described("inner", support::finish(inner));
  if (outer_asks) {
    support::send_keys(outer, "outer\r");
    support::wait_for_text(outer, on_screen(FIRST + SECOND));
    support::send_keys(outer, "outer\r");
  }
  outcome += described("outer", support::finish(outer));
  outcome += "said [" + read_file(dir.path("said")) + "]\n";
  support::close_pty(inner);
  return outcome;
}

TEST_P(PrivateDevpts, NeverLocksAnotherTerminalOfTheSameNumber) {
  const devpts_case& run = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  support::temp_dir dir;
  std::string first_input = support::random_bytes(3000, 66);
  std::string second_input = support::random_bytes(3000, 67);
  write_file(dir.path("in1"), first_input);
  write_file(dir.path("in2"), second_input);
  support::pty_session outer;
  ASSERT_EQ(openpty(&outer.master, &outer.slave, nullptr, nullptr, nullptr), 0);
  fcntl(outer.master, F_SETFL, fcntl(outer.master, F_GETFL) | O_NONBLOCK);
  bool ended = false;
  std::string outcome =
      support::said_by_child([&] { return run_in_private_devpts(run, dir, outer); }, ended);
  support::close_pty(outer);
  ASSERT_TRUE(ended) << outcome;
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
  std::string expected = described("inner", {0, 0, on_screen(FIRST + SECOND)});
  if (run.output_on_terminal) {
    expected += described("outer", {0, 0, on_screen(FIRST + SECOND)}) + "said []\n";
  } else {
    expected += described("outer", {1, 0, ""}) + "said [" +
                support::could_not("lock", THE_TERMINAL) + "]\n";
  }
  EXPECT_EQ(outcome, expected);
  EXPECT_SAME_BYTES(read_file(dir.path("out2")), expected_xor(second_input, "inner", OFFSET));
  if (run.output_on_terminal) {
    EXPECT_SAME_BYTES(read_file(dir.path("out1")), expected_xor(first_input, "outer", OFFSET));
  }
}

INSTANTIATE_TEST_SUITE_P(Keyboards, PrivateDevpts,
                         ::testing::Values(devpts_case{"OutputOnTheTerminal", true},
                                           devpts_case{"OnlyDevTty", false}),
                         [](const ::testing::TestParamInfo<devpts_case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
