// Password mode: the dialogue in a real pseudo-terminal and through a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/terminal.hpp"
#include "support.hpp"

namespace {

using namespace support::texts;

using support::expected_xor;
using support::read_file;
using support::write_file;

using support::on_screen;
using support::settings_of;

class PasswordDialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    input = support::random_bytes(8193, 21);
    write_file(dir.path("in"), input);
  }
  void TearDown() override { support::close_pty(session); }

  void start() {
    session = support::start_in_pty({"in", "out"}, dir.root_path());
    before = session.initial;
  }
  // Types each entry once its prompt is on the screen.
  void answer(const std::string& prompt, const std::string& keys) {
    support::answer(session, prompt, keys);
  }
  std::string encoded() { return read_file(dir.path("out")); }

  support::temp_dir dir;
  support::pty_session session;
  termios before{};
  std::string input;
};

TEST_F(PasswordDialogue, NothingTypedIsShownAndSettingsComeBack) {
  start();
  std::string typed = "open sesame";
  // Typed in one burst with both entries: every key arrives unechoed.
  ASSERT_TRUE(support::wait_for_text(session, on_screen(FIRST)));
  support::send_keys(session, typed + "\r" + typed + "\r");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(FIRST + SECOND));
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, typed, OFFSET));
  EXPECT_TRUE(support::same_settings(before, settings_of(session.slave)));
}

TEST_F(PasswordDialogue, MismatchAsksForBothAgain) {
  start();
  answer(FIRST, "secret\r");
  answer(SECOND, "Secret\r");
  ASSERT_TRUE(support::wait_for_text(session, on_screen(MISMATCH + FIRST)));
  support::send_keys(session, "again\r");
  ASSERT_TRUE(support::wait_for_text(session, on_screen(MISMATCH + FIRST + SECOND)));
  support::send_keys(session, "again\r");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(FIRST + SECOND + MISMATCH + FIRST + SECOND));
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "again", OFFSET));
}

TEST_F(PasswordDialogue, BackspaceTakesBackTheLastCharacter) {
  start();
  // Backspace first does nothing; the erase key (127) and 8 both take back.
  answer(FIRST,
         "\x7f"
         "ab\x7f"
         "c\r");
  answer(SECOND,
         "\b"
         "ab\b"
         "c\r");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(FIRST + SECOND));
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "ac", OFFSET));
}

TEST_F(PasswordDialogue, ControlKeysArePartOfThePassword) {
  start();
  // Ctrl-C, Ctrl-Z, Ctrl-S, Ctrl-\ and Ctrl-V arrive as their codes and end nothing.
  std::string typed =
      "a\x03"
      "b\x1a"
      "c\x13\x1c\x16"
      "d";
  answer(FIRST, typed + "\r");
  answer(SECOND, typed + "\r");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(FIRST + SECOND));
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, typed, OFFSET));
}

TEST_F(PasswordDialogue, KeysPastEightyBytesAreIgnoredUntilBackspace) {
  start();
  // 80 k's against 79 k's and a z: Backspace took back the 80th.
  answer(FIRST, std::string(95, 'k') + "\r");
  answer(SECOND, std::string(85, 'k') + "\b" + "z\r");
  ASSERT_TRUE(support::wait_for_text(session, on_screen(MISMATCH + FIRST)));
  support::send_keys(session, std::string(95, 'k') + "\r");
  ASSERT_TRUE(support::wait_for_text(session, on_screen(MISMATCH + FIRST + SECOND)));
  support::send_keys(session, std::string(80, 'k') + "\r");
  EXPECT_EQ(support::finish(session).status, 0);
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, std::string(80, 'k'), OFFSET));
}

class SignalDuringDialogue : public PasswordDialogue, public ::testing::WithParamInterface<int> {};

TEST_P(SignalDuringDialogue, RestoresTheTerminalAndEndsAsKilled) {
  write_file(dir.path("out"), "precious");
  auto folder = support::folder_snapshot(dir.root_path());
  start();
  answer(FIRST, "half");
  // The keys must have been read while the terminal is held.
  ASSERT_FALSE(support::wait_for_text(session, "half", 200));
  kill(session.pid, GetParam());
  auto result = support::finish(session);
  EXPECT_EQ(result.signal, GetParam());
  EXPECT_TRUE(support::same_settings(before, settings_of(session.slave)));
  EXPECT_EQ(encoded(), "precious");
  EXPECT_EQ(support::folder_snapshot(dir.root_path()), folder);
}

// As a container's entrypoint, whose own signals at their default action
// the kernel drops: the dialogue must not go on.
TEST_P(SignalDuringDialogue, AsFirstOfPidNamespaceEndsWithTheSignalsStatus) {
  std::string refusal = support::pid_namespace_refusal();
  if (!refusal.empty()) GTEST_SKIP() << refusal;
  write_file(dir.path("out"), "precious");
  auto folder = support::folder_snapshot(dir.root_path());
  support::run_options options;
  options.cwd = dir.root_path();
  options.first_of_pid_namespace = true;
  session = support::start_in_pty_to(-1, {"in", "out"}, options);
  before = session.initial;
  answer(FIRST, "half");
  ASSERT_FALSE(support::wait_for_text(session, "half", 200));
  kill(session.pid, GetParam());
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 128 + GetParam());
  EXPECT_TRUE(support::same_settings(before, settings_of(session.slave)));
  EXPECT_EQ(encoded(), "precious");
  EXPECT_EQ(support::folder_snapshot(dir.root_path()), folder);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringDialogue,
                         ::testing::ValuesIn(support::ending_signals()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return support::signal_name(info.param);
                         });

// Here the program leads its own session, so its process group is orphaned
// and the kernel throws a stop signal away: the dialogue goes on unechoed.
TEST_F(PasswordDialogue, DiscardedStopKeepsTheTerminalHeld) {
  start();
  answer(FIRST, "open ");
  ASSERT_EQ(kill(session.pid, SIGTSTP), 0);
  // Time for the handler to run; waiting less only makes the test weaker.
  ASSERT_FALSE(support::wait_for_text(session, "open", 200));
  int wait_status = 0;
  EXPECT_EQ(waitpid(session.pid, &wait_status, WNOHANG | WUNTRACED), 0);
  ASSERT_TRUE(support::wait_for_held_mode(session));
  support::send_keys(session, "sesame\r");
  answer(SECOND, "open sesame\r");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(FIRST + SECOND));
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "open sesame", OFFSET));
  EXPECT_TRUE(support::same_settings(before, settings_of(session.slave)));
}

// The terminal hung up mid-entry with SIGHUP ignored, as under nohup: its
// master closed (reads fail), or hung up by root's vhangup (reads give
// nothing). The keys have ended, and the run says so and ends at once.
class HungUpTerminal : public PasswordDialogue, public ::testing::WithParamInterface<bool> {};

TEST_P(HungUpTerminal, EndsTheKeys) {
  bool by_vhangup = GetParam();
  if (by_vhangup && geteuid() != 0) GTEST_SKIP() << "vhangup needs root";
  support::run_options options;
  options.cwd = dir.root_path();
  options.ignored_signals = {SIGHUP};
  session = support::start_in_pty_to(-1, {"in", "out"}, options);
  answer(FIRST, "open");
  ASSERT_TRUE(support::wait_for_held_mode(session));
  if (by_vhangup) {
    ASSERT_EQ(ioctl(session.slave, TIOCVHANGUP), 0) << std::strerror(errno);
  } else {
    close(session.master);
    session.master = -1;
  }
  auto result = support::wait_for(session.pid, 5000);
  session.pid = -1;
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(encoded(), "");
}

INSTANTIATE_TEST_SUITE_P(Ways, HungUpTerminal, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Vhangup" : "MasterClosed");
                         });

class PipedDialogue : public ::testing::Test {
 protected:
  void SetUp() override {
    input = support::random_bytes(8193, 22);
    write_file(dir.path("in"), input);
  }
  support::run_result velmix(const std::string& keys) {
    support::run_options options;
    options.cwd = dir.root_path();
    options.input = keys;
    return support::run_velmix({"in", "out"}, options);
  }
  support::temp_dir dir;
  std::string input;
};

// Standard input shared with a program that left it non-blocking: the keys
// that have not arrived yet are waited for, not taken for its end.
TEST_F(PipedDialogue, NonBlockingInputIsWaitedFor) {
  int keys[2];
  ASSERT_EQ(pipe(keys), 0);
  ASSERT_EQ(fcntl(keys[0], F_SETFL, O_NONBLOCK), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(keys[0], STDIN_FILENO);
    close(keys[0]);
    close(keys[1]);
    int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    support::set_signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.root_path().c_str()) != 0) _exit(126);
    execl(VELMIX_PATH, "velmix", "in", "out", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(keys[0]);
  support::set_signal(SIGPIPE, SIG_IGN);  // a run that gave up must not end the test
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(write(keys[1], "pw\rpw\r", 6), 6);
  close(keys[1]);
  auto result = support::wait_for(pid);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(read_file(dir.path("out")), expected_xor(input, "pw", OFFSET));
}

// Keys from a pseudo-terminal's master, as a program that drives another
// hands it over, whose other end is no session's terminal, or another
// session's with a job in front: it is not this process's controlling
// terminal and has no foreground to wait for, so the dialogue neither stops
// itself nor waits, takes the keys written into the other end, and leaves
// its settings as they were. In a process group of its own, a stop would
// really stop the run.
class KeysFromAMaster : public PipedDialogue, public ::testing::WithParamInterface<bool> {};

TEST_P(KeysFromAMaster, AreTakenWithoutAStop) {
  int master = -1;
  int slave = -1;
  ASSERT_TRUE(support::open_pseudo_terminal(master, slave));
  termios before = settings_of(slave);
  pid_t other_session = -1;
  if (GetParam()) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    other_session = fork();
    if (other_session == 0) {
      close(ready[0]);
      // Its leader is the job in front.
      if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || write(ready[1], "r", 1) != 1)
        _exit(126);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char byte = 0;
    bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    ASSERT_TRUE(started) << "the other session has no terminal";
    ASSERT_EQ(tcgetpgrp(master), other_session);
  }
  int said[2];
  ASSERT_EQ(pipe(said), 0);
  pid_t pid = fork();
  if (pid == 0) {
    if (setpgid(0, 0) != 0 || dup2(master, STDIN_FILENO) < 0 || dup2(said[1], STDOUT_FILENO) < 0 ||
        dup2(said[1], STDERR_FILENO) < 0 || chdir(dir.root_path().c_str()) != 0)
      _exit(126);
    for (int fd : {master, slave, said[0], said[1]}) close(fd);
    execl(VELMIX_PATH, "velmix", "in", "out", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(said[1]);
  EXPECT_EQ(write(slave, "pw\rpw\r", 6), 6);
  int wait_status = 0;
  pid_t ended = 0;
  for (int tries = 0; tries < 500 && ended == 0; ++tries) {
    ended = waitpid(pid, &wait_status, WNOHANG | WUNTRACED);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended != pid || WIFSTOPPED(wait_status)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  std::string output = support::read_to_end(said[0]);
  close(said[0]);
  // Read while the master is still open: its last close hangs the other end up.
  termios after = settings_of(slave);
  if (other_session > 0) {
    kill(other_session, SIGKILL);
    waitpid(other_session, nullptr, 0);
  }
  close(slave);
  close(master);
  ASSERT_EQ(ended, pid) << "still running after 5 s";
  ASSERT_FALSE(WIFSTOPPED(wait_status)) << "stopped by signal " << WSTOPSIG(wait_status);
  ASSERT_TRUE(WIFEXITED(wait_status)) << "wait status " << wait_status;
  EXPECT_EQ(WEXITSTATUS(wait_status), 0) << output;
  EXPECT_EQ(output, FIRST + SECOND);
  EXPECT_SAME_BYTES(read_file(dir.path("out")), expected_xor(input, "pw", OFFSET));
  EXPECT_TRUE(support::same_settings(before, after));
}

INSTANTIATE_TEST_SUITE_P(OtherEnds, KeysFromAMaster, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "AnotherSessionsTerminal"
                                                         : "NoSessionsTerminal");
                         });

TEST_F(PipedDialogue, TakesEntriesEndedByCarriageReturns) {
  auto result = velmix("one\rtwo\rline\nfeed\rline\nfeed\r");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, FIRST + SECOND + MISMATCH + FIRST + SECOND);
  // A line feed is an ordinary character of the password.
  EXPECT_SAME_BYTES(read_file(dir.path("out")), expected_xor(input, "line\nfeed", OFFSET));
}

TEST_F(PipedDialogue, EmptyPasswordCombinesWithTheOffsetAlone) {
  EXPECT_EQ(velmix("\r\r").status, 0);
  EXPECT_SAME_BYTES(read_file(dir.path("out")), expected_xor(input, "", OFFSET));
}

TEST_F(PipedDialogue, InputEndingMidDialogueFailsAndLeavesTheOutput) {
  for (const std::string& keys :
       {std::string(""), std::string("abc\r"), std::string("abc\rab"), std::string("a\rb\r")}) {
    SCOPED_TRACE(keys);
    write_file(dir.path("out"), "precious");
    auto result = velmix(keys);
    EXPECT_EQ(result.status, 1);
    const std::string failure = support::could_not("read", THE_PASSWORD);
    EXPECT_NE(result.output.find(failure), std::string::npos);
    EXPECT_EQ(result.output.substr(result.output.size() - failure.size()), failure);
    EXPECT_EQ(read_file(dir.path("out")), "precious");
  }
}

TEST_F(PipedDialogue, PasswordAndKeyFileWithTheSameBytesAgree) {
  std::string secret = "k3y\x01\xfe";
  write_file(dir.path("key"), secret);
  ASSERT_EQ(velmix(secret + "\r" + secret + "\r").status, 0);
  support::run_options options;
  options.cwd = dir.root_path();
  ASSERT_EQ(support::run_velmix({"in", "by_key", "key"}, options).status, 0);
  EXPECT_SAME_BYTES(read_file(dir.path("out")), read_file(dir.path("by_key")));
  // And the same password decodes.
  options.input = secret + "\r" + secret + "\r";
  ASSERT_EQ(support::run_velmix({"out", "back"}, options).status, 0);
  EXPECT_SAME_BYTES(read_file(dir.path("back")), input);
}

// The dialogue as a job of a shell, where stop signals really stop it.
class DialogueAsJob : public ::testing::Test {
 protected:
  void SetUp() override {
    input = support::random_bytes(8193, 23);
    write_file(dir.path("in"), input);
  }
  void TearDown() override { support::close_job(job); }

  void start(const support::job_options& options = {}) {
    job = support::start_job_in_pty({"in", "out"}, dir.root_path(), options);
    ASSERT_GT(job.session.pid, 0);
  }
  void answer(const std::string& prompt, const std::string& keys) {
    support::answer(job.session, prompt, keys);
  }
  // Sends `signal_number` and waits until the shell sees the program stopped.
  void stop_with(int signal_number) {
    ASSERT_EQ(kill(job.session.pid, signal_number), 0);
    int state = 0;
    ASSERT_TRUE(support::next_job_state(job, state));
    ASSERT_TRUE(WIFSTOPPED(state)) << "wait status " << state;
    EXPECT_EQ(WSTOPSIG(state), signal_number);
  }
  void expect_continued() {
    int state = 0;
    ASSERT_TRUE(support::next_job_state(job, state));
    ASSERT_TRUE(WIFCONTINUED(state)) << "wait status " << state;
  }
  std::string encoded() { return read_file(dir.path("out")); }

  support::temp_dir dir;
  support::pty_job job;
  std::string input;
};

TEST_F(DialogueAsJob, EnterEndsAnEntryWhenTheEraseKeyIsCtrlM) {
  support::job_options options;
  options.adjust = [](termios& settings) { settings.c_cc[VERASE] = '\r'; };
  start(options);
  // 8 still takes back a byte, and so does 127, which the Backspace key of
  // most terminals sends, in the erase key's place.
  answer(FIRST,
         "ab\b"
         "c\x7f"
         "d\r");
  answer(SECOND,
         "ab\b"
         "c\x7f"
         "d\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(FIRST + SECOND));
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "ad", OFFSET));
  EXPECT_TRUE(support::same_settings(job.session.initial, settings_of(job.session.slave)));
}

// A terminal someone left raw, with no dialogue holding it: its settings
// look like a held mode left behind, but they are its own, and stay.
TEST_F(DialogueAsJob, TerminalFoundRawIsLeftRaw) {
  support::job_options options;
  options.adjust = [](termios& settings) {
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  };
  start(options);
  answer(FIRST, "pw\r");
  answer(FIRST + SECOND, "pw\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "pw", OFFSET));
  EXPECT_TRUE(support::same_settings(job.session.initial, settings_of(job.session.slave)));
}

class StopDuringDialogue : public DialogueAsJob, public ::testing::WithParamInterface<int> {};

// While the job is stopped the shell puts its own modes back (and the user
// changes the erase key); once continued, the dialogue goes on unechoed, Enter
// ends the entry, and the keys typed before the stop still count.
TEST_P(StopDuringDialogue, GoesOnHiddenUnderTheSettingsTheShellLeft) {
  start();
  answer(FIRST, "open ");
  ASSERT_FALSE(support::wait_for_text(job.session, "open", 200));
  stop_with(GetParam());
  // A stop it can catch, the program meets by giving the terminal back first.
  if (GetParam() != SIGSTOP) {
    EXPECT_TRUE(support::same_settings(job.session.initial, settings_of(job.session.slave)));
  }
  termios shell = support::shell_mode(job.session.initial);
  ASSERT_EQ(tcsetattr(job.session.slave, TCSANOW, &shell), 0);
  ASSERT_EQ(kill(job.session.pid, SIGCONT), 0);
  expect_continued();
  ASSERT_TRUE(support::wait_for_held_mode(job.session)) << "the terminal was never taken back";
  // Back in front, the prompt being answered is shown again.
  ASSERT_TRUE(support::wait_for_text(job.session, on_screen(FIRST + FIRST)));
  support::send_keys(job.session, "sesame\r");
  answer(SECOND, "open sesame\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(FIRST + FIRST + SECOND));
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "open sesame", OFFSET));
  EXPECT_TRUE(support::same_settings(shell, settings_of(job.session.slave)));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopDuringDialogue,
                         ::testing::Values(SIGTSTP, SIGSTOP, SIGTTIN, SIGTTOU),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return support::signal_name(info.param);
                         });

class KeysTypedWhileStopped : public DialogueAsJob, public ::testing::WithParamInterface<bool> {};

// Keys typed while the program is stopped in its own mode are queued unechoed;
// they are kept when it continues, whether or not a shell changed the
// settings in between, and the settings the program found last come back.
TEST_P(KeysTypedWhileStopped, AreKeptForTheEntry) {
  bool shell_in_between = GetParam();
  start();
  answer(FIRST, "open ");
  stop_with(SIGSTOP);
  // Some of "open " may still be queued too.
  int queued = support::queued_keys(job.session);
  support::send_keys(job.session, "ses");
  ASSERT_TRUE(support::wait_for_queued_keys(job.session, queued + 3));
  termios expected_at_end = job.session.initial;
  if (shell_in_between) {
    expected_at_end = support::shell_mode(job.session.initial);
    ASSERT_EQ(tcsetattr(job.session.slave, TCSANOW, &expected_at_end), 0);
  }
  ASSERT_EQ(kill(job.session.pid, SIGCONT), 0);
  expect_continued();
  ASSERT_TRUE(support::wait_for_held_mode(job.session));
  support::send_keys(job.session, "ame\r");
  answer(SECOND, "open sesame\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  // The prompt is shown again when the program had to take the terminal
  // back from the shell's settings.
  EXPECT_EQ(result.output, on_screen(shell_in_between ? FIRST + FIRST + SECOND : FIRST + SECOND));
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "open sesame", OFFSET));
  EXPECT_TRUE(support::same_settings(expected_at_end, settings_of(job.session.slave)));
}

INSTANTIATE_TEST_SUITE_P(Shells, KeysTypedWhileStopped, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "ShellInBetween" : "NobodyInBetween");
                         });

// Stopped, and continued while the shell keeps the terminal (as `bg` does):
// the dialogue stops again at its next read, as a read from the background
// does, touching neither the settings nor the screen, and asks again in
// front.
TEST_F(DialogueAsJob, ContinuedBehindStopsAgainAtItsRead) {
  start();
  answer(FIRST, "open ");
  // Stopped while it waits for the next key, none queued.
  for (int tries = 0; tries < 500 && support::queued_keys(job.session) != 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(support::queued_keys(job.session), 0);
  stop_with(SIGTSTP);
  termios shell = support::shell_mode(job.session.initial);
  ASSERT_TRUE(support::take_terminal_back(job, shell));
  std::string screen = job.session.screen;
  ASSERT_EQ(kill(job.session.pid, SIGCONT), 0);
  // The shell may see the continue and the stop at once, as the stop alone.
  int state = 0;
  ASSERT_TRUE(support::next_job_state(job, state));
  if (WIFCONTINUED(state)) {
    ASSERT_TRUE(support::next_job_state(job, state));
  }
  ASSERT_TRUE(WIFSTOPPED(state)) << "wait status " << state;
  EXPECT_EQ(WSTOPSIG(state), SIGTTIN);
  EXPECT_EQ(job.session.screen, screen);
  EXPECT_TRUE(support::same_settings(shell, settings_of(job.session.slave)));
  support::bring_to_foreground(job);
  expect_continued();
  ASSERT_TRUE(support::wait_for_text(job.session, on_screen(FIRST + FIRST)));
  support::send_keys(job.session, "sesame\r");
  answer(FIRST + FIRST + SECOND, "open sesame\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "open sesame", OFFSET));
  EXPECT_TRUE(support::same_settings(shell, settings_of(job.session.slave)));
}

TEST_F(DialogueAsJob, EndingSignalWhileStoppedLeavesTheShellsSettings) {
  write_file(dir.path("out"), "precious");
  start();
  answer(FIRST, "half");
  stop_with(SIGTSTP);
  termios shell = support::shell_mode(job.session.initial);
  ASSERT_EQ(tcsetattr(job.session.slave, TCSANOW, &shell), 0);
  ASSERT_EQ(kill(job.session.pid, SIGTERM), 0);
  ASSERT_EQ(kill(job.session.pid, SIGCONT), 0);
  auto result = support::finish_job(job);
  EXPECT_EQ(result.signal, SIGTERM);
  // Continued in front, it showed the prompt again before SIGTERM came in.
  EXPECT_EQ(result.output, on_screen(FIRST + FIRST));
  EXPECT_TRUE(support::same_settings(shell, settings_of(job.session.slave)));
  EXPECT_EQ(encoded(), "precious");
}

// `velmix in out &`, then `fg`: the program waits for the terminal before it
// asks, and never changes the settings from the background.
TEST_F(DialogueAsJob, StartedInTheBackgroundAsksOnceInFront) {
  support::job_options options;
  options.background = true;
  start(options);
  int state = 0;
  ASSERT_TRUE(support::next_job_state(job, state));
  ASSERT_TRUE(WIFSTOPPED(state)) << "wait status " << state;
  EXPECT_EQ(WSTOPSIG(state), SIGTTOU);
  EXPECT_EQ(job.session.screen, "");
  EXPECT_TRUE(support::same_settings(job.session.initial, settings_of(job.session.slave)));
  support::bring_to_foreground(job);
  expect_continued();
  answer(FIRST, "pw\r");
  answer(SECOND, "pw\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(FIRST + SECOND));
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "pw", OFFSET));
  EXPECT_TRUE(support::same_settings(job.session.initial, settings_of(job.session.slave)));
}

// As a PID namespace's first process (`unshare -pf velmix in out &`, or the
// run in front and then its job stopped from outside, which stops only the
// process in between, as a shell's Ctrl-Z would): while the shell has the
// terminal the program uses no processor time, reads none of the keys typed
// to the shell, writes nothing and leaves the shell's settings alone; brought
// to the front with fg it asks, or shows the help page, as usual. The kernel
// sends such a process no stop whose action is the default one, and gives
// it 0 for both its own group and the terminal's.
struct namespace_case {
  const char* name;
  bool help_page;              // else the dialogue
  bool started_in_background;  // else started in front, its job stopped from outside
};

void PrintTo(const namespace_case& run, std::ostream* out) { *out << run.name; }

class FirstOfPidNamespace : public DialogueAsJob,
                            public ::testing::WithParamInterface<namespace_case> {};

TEST_P(FirstOfPidNamespace, BehindTheShellWaitsWithoutReadingOrSpinning) {
  const namespace_case& run = GetParam();
  std::string refusal = support::pid_namespace_refusal();
  if (!refusal.empty()) GTEST_SKIP() << refusal;
  support::job_options options;
  options.first_of_pid_namespace = true;
  options.background = run.started_in_background;
  options.env = {"LC_ALL=C.UTF-8"};
  std::vector<std::string> args{"-h"};
  if (!run.help_page) args = {"in", "out"};
  job = support::start_job_in_pty(args, dir.root_path(), options);
  ASSERT_GT(job.session.pid, 0);
  pid_t first = support::child_of(job.session.pid);
  ASSERT_GT(first, 0);
  // What the program shows first, in front.
  std::string shown = run.help_page ? CLEAR_SCREEN : on_screen(FIRST);
  termios shell = job.session.initial;
  int state = 0;
  if (run.started_in_background) {
    // Its stop, which stops only the process in between, tells the shell.
    ASSERT_TRUE(support::next_job_state(job, state)) << "screen: " << job.session.screen;
    ASSERT_TRUE(WIFSTOPPED(state)) << "wait status " << state;
  } else {
    ASSERT_TRUE(support::wait_for_text(job.session, shown)) << job.session.screen;
    ASSERT_TRUE(support::wait_for_held_mode(job.session));
    stop_with(SIGTSTP);
    shell = support::shell_mode(job.session.initial);
    ASSERT_TRUE(support::take_terminal_back(job, shell));
  }
  support::wait_for_text(job.session, std::string(1, '\0'), 200);
  // Nothing from the program from now on but the terminal's own echo of the
  // keys.
  std::string screen = job.session.screen + on_screen("echo\n");
  long ticks_before = support::processor_ticks(first);
  ASSERT_GE(ticks_before, 0);
  support::send_keys(job.session, "echo\r");
  ASSERT_FALSE(support::wait_for_text(job.session, screen + "?", 500));
  // Half a second at full speed is 50 ticks; a wait in sigsuspend, none.
  EXPECT_LE(support::processor_ticks(first) - ticks_before, 5);
  EXPECT_EQ(support::queued_keys(job.session), 5) << "keys typed to the shell were taken";
  EXPECT_EQ(job.session.screen, screen);
  EXPECT_TRUE(support::same_settings(shell, settings_of(job.session.slave)));
  // The shell read its keys.
  ASSERT_EQ(tcflush(job.session.slave, TCIFLUSH), 0);
  support::bring_to_foreground(job);
  expect_continued();
  if (run.help_page) {
    // Shown once, in front: a page drawn over the shell's would be lost.
    if (run.started_in_background)
      screen += CLEAR_SCREEN + on_screen(read_file(support::fixture_path("usage_page.utf8")));
    ASSERT_TRUE(support::wait_for_text(job.session, screen));
    ASSERT_TRUE(support::wait_for_held_mode(job.session));
    support::send_keys(job.session, "x");
    screen += CLEAR_SCREEN;
  } else {
    // In front again, it shows the prompt being answered.
    ASSERT_TRUE(support::wait_for_text(job.session, screen += on_screen(FIRST)));
    support::send_keys(job.session, "pw\r");
    ASSERT_TRUE(support::wait_for_text(job.session, screen += on_screen(SECOND)));
    support::send_keys(job.session, "pw\r");
  }
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, screen);
  if (!run.help_page) {
    EXPECT_SAME_BYTES(encoded(), expected_xor(input, "pw", OFFSET));
  }
  EXPECT_TRUE(support::same_settings(shell, settings_of(job.session.slave)));
}

// Ended by a signal (`kill` of the program itself) while it waits behind the
// shell, with the process in between stopped, or once in front and asking:
// the status of the signal, the output left as it was and the settings as
// they were before.
class FirstOfPidNamespaceEnded : public DialogueAsJob,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(FirstOfPidNamespaceEnded, LeavesTheOutputAndTheSettings) {
  bool in_front = GetParam();
  std::string refusal = support::pid_namespace_refusal();
  if (!refusal.empty()) GTEST_SKIP() << refusal;
  write_file(dir.path("out"), "precious");
  support::job_options options;
  options.first_of_pid_namespace = true;
  options.background = true;
  start(options);
  pid_t first = support::child_of(job.session.pid);
  ASSERT_GT(first, 0);
  int state = 0;
  ASSERT_TRUE(support::next_job_state(job, state));
  ASSERT_TRUE(WIFSTOPPED(state)) << "wait status " << state;
  if (in_front) {
    support::bring_to_foreground(job);
    expect_continued();
    ASSERT_TRUE(support::wait_for_text(job.session, on_screen(FIRST)));
    ASSERT_TRUE(support::wait_for_held_mode(job.session));
  }
  ASSERT_EQ(kill(first, SIGTERM), 0);
  if (!in_front) {
    ASSERT_EQ(kill(job.session.pid, SIGCONT), 0);
  }
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 128 + SIGTERM);
  EXPECT_EQ(result.output, in_front ? on_screen(FIRST) : "");
  EXPECT_EQ(encoded(), "precious");
  EXPECT_TRUE(support::same_settings(job.session.initial, settings_of(job.session.slave)));
}

INSTANTIATE_TEST_SUITE_P(Moments, FirstOfPidNamespaceEnded, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnceInFront" : "WhileBehind");
                         });

// Its message written from behind the shell under `stty tostop`: another
// job is stopped by the write (SIGTTOU) and writes it once in front. For a
// PID namespace's first process the kernel drops that stop and makes the
// write again, for ever: it writes as a background job does without
// tostop, and ends.
class MessageFromBehind : public DialogueAsJob, public ::testing::WithParamInterface<bool> {};

TEST_P(MessageFromBehind, UnderTostopStopsTheJobOrIsWrittenAndEnds) {
  bool first_of_pid_namespace = GetParam();
  if (first_of_pid_namespace) {
    std::string refusal = support::pid_namespace_refusal();
    if (!refusal.empty()) GTEST_SKIP() << refusal;
  }
  support::job_options options;
  options.first_of_pid_namespace = first_of_pid_namespace;
  options.background = true;
  options.adjust = [](termios& settings) { settings.c_lflag |= TOSTOP; };
  job = support::start_job_in_pty({"missing", "out", "key"}, dir.root_path(), options);
  ASSERT_GT(job.session.pid, 0);
  if (!first_of_pid_namespace) {
    int state = 0;
    ASSERT_TRUE(support::next_job_state(job, state)) << job.session.screen;
    ASSERT_TRUE(WIFSTOPPED(state)) << "wait status " << state;
    EXPECT_EQ(WSTOPSIG(state), SIGTTOU);
    EXPECT_EQ(job.session.screen.find("Could not open"), std::string::npos);
    support::bring_to_foreground(job);
  }
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.output.find("Could not open missing"), std::string::npos) << result.output;
  EXPECT_FALSE(support::file_exists(dir.path("out")));
}

INSTANTIATE_TEST_SUITE_P(Jobs, MessageFromBehind, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FirstOfPidNamespace" : "AnotherJob");
                         });

INSTANTIATE_TEST_SUITE_P(
    Runs, FirstOfPidNamespace,
    ::testing::Values(namespace_case{"DialogueStartedInTheBackground", false, true},
                      namespace_case{"DialogueMovedBehind", false, false},
                      namespace_case{"HelpPageStartedInTheBackground", true, true},
                      namespace_case{"HelpPageMovedBehind", true, false}),
    [](const ::testing::TestParamInfo<namespace_case>& info) {
      return std::string(info.param.name);
    });

// In a child with a terminal of its own: the stop signals are caught only
// between hold_terminal and release_terminal, and one the parent ignored
// stays ignored throughout.
TEST(HeldTerminal, CatchesStopSignalsOnlyWhileHeld) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  pid_t child = fork();
  if (child == 0) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    dup2(slave, STDIN_FILENO);
    auto handler_of = [](int signal_number) {
      struct sigaction action {};
      sigaction(signal_number, nullptr, &action);
      return action.sa_handler;
    };
    for (int signal_number : {SIGTSTP, SIGTTOU, SIGCONT})
      support::set_signal(signal_number, SIG_DFL);
    support::set_signal(SIGTTIN, SIG_IGN);
    int faults = 0;
    platform::hold_terminal();
    for (int signal_number : {SIGTSTP, SIGTTOU, SIGCONT})
      if (handler_of(signal_number) == SIG_DFL) faults |= 1;
    if (handler_of(SIGTTIN) != SIG_IGN) faults |= 2;
    platform::release_terminal();
    for (int signal_number : {SIGTSTP, SIGTTOU, SIGCONT})
      if (handler_of(signal_number) != SIG_DFL) faults |= 4;
    if (handler_of(SIGTTIN) != SIG_IGN) faults |= 8;
    _exit(faults);
  }
  int wait_status = 0;
  ASSERT_EQ(waitpid(child, &wait_status, 0), child);
  close(master);
  close(slave);
  ASSERT_TRUE(WIFEXITED(wait_status));
  // 1: not caught while held; 2: an ignored one caught; 4, 8: not put back.
  EXPECT_EQ(WEXITSTATUS(wait_status), 0);
}

// A terminal left in bracketed-paste mode wraps what is pasted in markers:
// at the terminal they are not part of the entry; an Escape of the user's,
// on its own or followed by other keys, still is.
TEST_F(PasswordDialogue, PasteMarkersAreNotPartOfTheEntry) {
  start();
  // An Escape, or the start of a sequence, right before a marker stays; the
  // marker still goes.
  answer(FIRST, "\033[200~pastepw\033[201~\033x\033\033[200~\033[2\033[201~\r");
  answer(SECOND, "pastepw\033x\033\033[2\r");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "pastepw\033x\033\033[2", OFFSET));
}

// Types a marker's Escape and, once the run has read it, the rest of the
// marker `gap_ms` later, as a slow link delivers it, with `in_the_gap` done
// halfway. Returns whether the rest came within `limit_ms` of the read, as
// the test means it to.
bool type_marker_slowly(support::pty_session& session, const std::string& marker, int gap_ms,
                        int limit_ms, const std::function<void()>& in_the_gap) {
  using clock = std::chrono::steady_clock;
  // The Escape was read after the last look that still found it queued.
  auto seen_unread = clock::now();
  support::send_keys(session, marker.substr(0, 1));
  for (auto deadline = seen_unread + std::chrono::seconds(5);;) {
    auto looked = clock::now();
    if (support::queued_keys(session) == 0) break;
    seen_unread = looked;
    if (looked > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms / 2));
  in_the_gap();
  std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms - gap_ms / 2));
  support::send_keys(session, marker.substr(1));
  return clock::now() - seen_unread < std::chrono::milliseconds(limit_ms);
}

// Over a slow link the rest of a marker comes a while after its Escape: 10
// ms later it is still a marker, and the pasted text alone is the entry;
// also when a signal cuts the wait short 5 ms after the Escape (SIGCONT,
// which the held dialogue catches): the wait goes on. 100 ms later, past
// the wait, the Escape was the user's own key, and the rest keys too. A
// trial in which the machine kept the test from typing in time is made
// again.
struct late_marker_case {
  const char* name;
  int gap_ms;
  int signal_in_the_gap;  // sent to the run halfway through the gap, if not 0
  const char* password;
};

void PrintTo(const late_marker_case& c, std::ostream* out) { *out << c.name; }

class LateMarkers : public PasswordDialogue,
                    public ::testing::WithParamInterface<late_marker_case> {};

TEST_P(LateMarkers, AreDroppedWithinTheWaitAfterTheirEscape) {
  constexpr int WAIT_MS = 30;  // the run's for the rest of a sequence
  constexpr int LIMIT_MS = 25;
  const late_marker_case& c = GetParam();
  // A gap past the wait is past it whatever the machine's delays.
  int limit_ms = c.gap_ms < WAIT_MS ? LIMIT_MS : 60000;
  for (int trial = 0; trial < 3; ++trial) {
    start();
    auto in_the_gap = [&] {
      if (c.signal_in_the_gap != 0) {
        EXPECT_EQ(kill(session.pid, c.signal_in_the_gap), 0);
      }
    };
    bool in_time = true;
    for (const std::string& prompt : {FIRST, SECOND}) {
      ASSERT_TRUE(support::wait_for_text(session, on_screen(prompt))) << session.screen;
      in_time &= type_marker_slowly(session, "\033[200~", c.gap_ms, limit_ms, in_the_gap);
      support::send_keys(session, "pasted");
      in_time &= type_marker_slowly(session, "\033[201~", c.gap_ms, limit_ms, in_the_gap);
      support::send_keys(session, "\r");
    }
    auto result = support::finish(session);
    support::close_pty(session);
    if (!in_time) continue;
    EXPECT_EQ(result.status, 0) << result.output;
    // A continue writes the prompt being answered again.
    if (c.signal_in_the_gap == 0) {
      EXPECT_EQ(result.output, on_screen(FIRST + SECOND));
    }
    EXPECT_SAME_BYTES(encoded(), expected_xor(input, c.password, OFFSET));
    return;
  }
  GTEST_SKIP() << "in three trials the machine never let the test type a marker's rest within "
               << LIMIT_MS << " ms of its Escape";
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, LateMarkers,
    ::testing::Values(late_marker_case{"AfterAPause", 10, 0, "pasted"},
                      late_marker_case{"AfterASignalInThePause", 10, SIGCONT, "pasted"},
                      late_marker_case{"AfterTheWait", 100, 0, "\033[200~pasted\033[201~"}),
    [](const ::testing::TestParamInfo<late_marker_case>& info) {
      return std::string(info.param.name);
    });

// Through a pipe, bytes stay bytes, and only byte 8 takes one back.
TEST_F(PipedDialogue, PasteMarkersAndDeleteStayBytes) {
  std::string entry = "\033[200~pw\033[201~\x7fx\b!";
  auto result = velmix(entry + "\r" + entry + "\r");
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(read_file(dir.path("out")),
                    expected_xor(input, "\033[200~pw\033[201~\x7f!", OFFSET));
}

struct erase_case {
  const char* name;
  bool utf8_terminal;  // IUTF8 set
  std::string keys;    // one entry, without its Enter
  std::string password;
};

void PrintTo(const erase_case& entry, std::ostream* out) { *out << entry.name; }

class EraseByTerminalMode : public DialogueAsJob,
                            public ::testing::WithParamInterface<erase_case> {};

// With IUTF8 the erase key takes back a whole character, as the terminal's
// own line editing does; without it, one byte.
TEST_P(EraseByTerminalMode, TakesBackACharacterOrAByte) {
  const erase_case& entry = GetParam();
  support::job_options options;
  options.adjust = [&entry](termios& settings) {
    if (entry.utf8_terminal)
      settings.c_iflag |= IUTF8;
    else
      settings.c_iflag &= ~static_cast<tcflag_t>(IUTF8);
  };
  start(options);
  answer(FIRST, entry.keys + "\r");
  answer(SECOND, entry.keys + "\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, entry.password, OFFSET));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, EraseByTerminalMode,
    ::testing::Values(erase_case{"TwoBytesInUtf8", true, "x\xC3\xA9\x7fy", "xy"},
                      erase_case{"ThreeBytesInUtf8", true, "\xE6\x97\xA5\x7f\x7f", ""},
                      erase_case{"AsciiInUtf8", true, "ab\x7f", "a"},
                      erase_case{"OneByteWithoutUtf8", false, "x\xC3\xA9\x7fy", "x\xC3y"}),
    [](const ::testing::TestParamInfo<erase_case>& info) { return std::string(info.param.name); });

}  // namespace
