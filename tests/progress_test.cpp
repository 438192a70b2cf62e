// The progress line of a long run: its text, and where it shows and where
// it never does, on a pseudo-terminal. A run is made long by an output the
// test reads slowly, a FIFO, or by an input typed slowly.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <regex>
#include <thread>

#include "cipher/progress.hpp"
#include "support.hpp"

namespace {

using support::could_not;
using support::pty_job;
using support::pty_session;
using support::run_options;
using support::run_result;

// --- The text

struct text_case {
  const char* name;
  std::uint64_t done;
  std::int64_t total;  // -1: not a regular file
  std::int64_t elapsed_ms;
  const char* line;
};

// Each case shown by its name in a failure's message.
template <typename Case>
void print_case(const Case& c, std::ostream* out) {
  *out << c.name;
}

void PrintTo(const text_case& c, std::ostream* out) { print_case(c, out); }

class ProgressText : public ::testing::TestWithParam<text_case> {};

// Worked out by hand: a KiB is 1024 bytes, tenths are cut, the share is
// cut, the time left is rounded up to the second.
TEST_P(ProgressText, SaysHowFarInUnitsPeopleRead) {
  const text_case& c = GetParam();
  EXPECT_EQ(cipher::progress_text(c.done, c.total, c.elapsed_ms), c.line);
}

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = KiB * 1024;
constexpr std::uint64_t GiB = MiB * 1024;

INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressText,
    ::testing::Values(
        text_case{"Nothing", 0, -1, 1000, "0 B, 0 B/s"},
        text_case{"LastBytes", 1023, -1, 1000, "1023 B, 1023 B/s"},
        text_case{"FirstKiB", 1024, -1, 1000, "1.0 KiB, 1.0 KiB/s"},
        text_case{"TenthsCut", MiB - 1, -1, 1000, "1023.9 KiB, 1023.9 KiB/s"},
        text_case{"Half", 1536, 3072, 1000, "1.5 KiB of 3.0 KiB, 50%, 1.5 KiB/s, 0:01 left"},
        text_case{"ShareCut", MiB, 64 * MiB, 1000, "1.0 MiB of 64.0 MiB, 1%, 1.0 MiB/s, 1:03 left"},
        text_case{"FromAShare", 3 * GiB, 5 * GiB, 100000,
                  "3.0 GiB of 5.0 GiB, 60%, 30.7 MiB/s, 1:07 left"},
        text_case{"Hours", MiB, 10 * GiB, 1000, "1.0 MiB of 10.0 GiB, 0%, 1.0 MiB/s, 2:50:39 left"},
        text_case{"AllDone", 4 * KiB, 4 * KiB, 2000,
                  "4.0 KiB of 4.0 KiB, 100%, 2.0 KiB/s, 0:00 left"},
        text_case{"InputGrown", 2048, 1024, 1000, "2.0 KiB, 2.0 KiB/s"},
        text_case{"PastAThousandGiB", 2048 * GiB, -1, 1000, "2048.0 GiB, 2048.0 GiB/s"},
        text_case{"NoTimeYet", 1000, -1, 0, "1000 B, 976.5 KiB/s"},
        text_case{"EmptyInput", 0, 0, 1000, "0 B of 0 B, 100%, 0 B/s"},
        text_case{"OneBytePerSecond", 1, 3, 1000, "1 B of 3 B, 33%, 1 B/s, 0:02 left"},
        text_case{"ASecondShortOfAnHour", MiB, 3600 * MiB, 1000,
                  "1.0 MiB of 3.5 GiB, 0%, 1.0 MiB/s, 59:59 left"},
        text_case{"AnHour", MiB, 3601 * MiB, 1000,
                  "1.0 MiB of 3.5 GiB, 0%, 1.0 MiB/s, 1:00:00 left"}),
    [](const auto& info) { return std::string(info.param.name); });

// One line after another: each from the start.
TEST(ProgressTexts, EachLineAfresh) {
  (void)cipher::progress_text(3 * GiB, 5 * GiB, 100000);
  EXPECT_EQ(cipher::progress_text(1, -1, 1000), "1 B, 1 B/s");
}

// --- The runs

// The input's size as the line gives it.
constexpr std::size_t INPUT_SIZE = std::size_t{3} * 1024 * 1024;
const std::string INPUT_SHOWN = "3.0 MiB";
// The slow output: a FIFO the test reads 32 KiB of every 25 ms, about
// 1.3 MiB/s, so that the run lasts two seconds and more.
constexpr std::size_t PACE_BYTES = std::size_t{32} * 1024;
constexpr int PACE_MS = 25;

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The lines written over one another: what lies between carriage returns,
// without the blanks that overwrite a longer line before.
std::vector<std::string> lines_in(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while ((at = bytes.find('\r', at)) != std::string::npos) {
    std::size_t end = bytes.find('\r', at + 1);
    std::string line = bytes.substr(at + 1, end == std::string::npos ? end : end - at - 1);
    line.erase(line.find_last_not_of(' ') + 1);
    if (!line.empty()) lines.push_back(line);
    at = at + 1;
  }
  return lines;
}

// Whether `line` is a line of the run on the 3 MiB input: its sizes, the
// share that the bytes it gives are of the input, the rate, the time left.
testing::AssertionResult is_progress_of_input(const std::string& line) {
  static const std::regex shape(
      R"(([0-9]+)\.([0-9]) (KiB|MiB) of 3\.0 MiB, ([0-9]+)%, [0-9]+\.[0-9] (KiB|MiB)/s, [0-9]+:[0-5][0-9] left)");
  std::smatch parts;
  if (!std::regex_match(line, parts, shape)) return testing::AssertionFailure() << "line: " << line;
  double unit = parts[3] == "MiB" ? 1024.0 * 1024 : 1024.0;
  double tenths = std::stod(parts[1]) * 10 + std::stod(parts[2]);
  // The bytes lie between the tenths shown and the next.
  double least = tenths / 10 * unit, most = (tenths + 1) / 10 * unit;
  int share = std::stoi(parts[4]);
  if (share < static_cast<int>(least * 100 / INPUT_SIZE) ||
      share > static_cast<int>(most * 100 / INPUT_SIZE))
    return testing::AssertionFailure() << "share not of the bytes done: " << line;
  return testing::AssertionSuccess();
}

bool all_blank(const support::screen& shown) {
  for (const std::string& row : support::rows_of(shown))
    if (!row.empty()) return false;
  return true;
}

support::screen screen_of(const std::string& bytes) {
  support::screen shown;
  support::draw(shown, bytes);
  return shown;
}

class ProgressRun : public ::testing::Test {
 protected:
  void SetUp() override {
    input = support::random_bytes(INPUT_SIZE, 39);
    key = support::random_bytes(333, 40);
    support::write_file(dir.path("in"), input);
    support::write_file(dir.path("key"), key);
    ASSERT_EQ(mkfifo(dir.path("out").c_str(), 0600), 0);
    // Open before the run, which then opens its end at once.
    reader = open(dir.path("out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
  }
  void TearDown() override {
    if (reader >= 0) close(reader);
  }

  // Reads the output at its pace until its end, or until `enough` holds,
  // drawing what the terminal gets meanwhile; returns whether it ended.
  bool read_slowly(pty_session& session, const std::function<bool()>& enough = {}) {
    char buffer[PACE_BYTES];
    long long deadline = now_ms() + 30000;
    while (now_ms() < deadline) {
      ssize_t count = read(reader, buffer, pace_bytes);
      if (count > 0) {
        read_back.append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 && !read_back.empty()) {
        return true;
      }
      if (enough && enough()) return false;
      long long until = now_ms() + PACE_MS;
      while (now_ms() < until) support::take_screen(session, static_cast<int>(until - now_ms()));
      note_first_line(session);
    }
    return false;
  }

  void note_first_line(const pty_session& session) {
    if (first_line_ms < 0 && !lines_in(session.screen).empty()) first_line_ms = now_ms();
  }

  support::temp_dir dir;
  std::string input, key;
  int reader = -1;
  std::size_t pace_bytes = PACE_BYTES;  // read at each pace, at most PACE_BYTES
  std::string read_back;
  long long first_line_ms = -1;
};

TEST_F(ProgressRun, ShowsAfterASecondChangesAndLeavesNoTrace) {
  long long started = now_ms();
  pty_session session = support::start_in_pty({"in", "out", "key"}, dir.root_path());
  ASSERT_TRUE(read_slowly(session));
  long long ended = now_ms();
  run_result result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(read_back, support::expected_xor(input, key, support::texts::OFFSET));
  std::vector<std::string> lines = lines_in(result.output);
  ASSERT_GE(lines.size(), 2u) << result.output;
  for (const std::string& line : lines) EXPECT_TRUE(is_progress_of_input(line));
  EXPECT_NE(lines.front(), lines.back());
  // Not before the run has lasted a second, then no more than four a
  // second.
  EXPECT_GE(first_line_ms - started, 1000 - PACE_MS);
  EXPECT_LE(static_cast<long long>(lines.size()), (ended - first_line_ms) / 250 + 2);
  // Each line under 80 columns, so that it never wraps.
  for (const std::string& line : lines) EXPECT_LT(line.size(), 80u) << line;
  support::screen shown = screen_of(result.output);
  EXPECT_TRUE(all_blank(shown)) << support::shown_rows(shown);
  EXPECT_EQ(shown.column, 0);
}

// Read slowly enough that the first line is in KiB and the next in MiB, a
// shorter one: at every moment the terminal's row is the last line whole,
// nothing left of a longer one before it.
TEST_F(ProgressRun, EachLineWritesOverTheOneBefore) {
  pace_bytes = PACE_BYTES / 2;
  pty_session session = support::start_in_pty({"in", "out", "key"}, dir.root_path());
  std::size_t checked = 0;
  ASSERT_TRUE(read_slowly(session, [&] {
    std::vector<std::string> lines = lines_in(session.screen);
    if (lines.size() > checked && session.screen.back() != '\r') {
      checked = lines.size();
      support::screen shown = screen_of(session.screen);
      EXPECT_EQ(support::rows_of(shown)[0], lines.back()) << support::shown_rows(shown);
    }
    return false;
  }));
  run_result result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, 0);
  std::vector<std::string> lines = lines_in(result.output);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.front().find(" KiB of "), std::string::npos) << lines.front();
  EXPECT_NE(lines.back().find(" MiB of "), std::string::npos) << lines.back();
}

// Standard input as the input, a regular file read from 1 MiB on: its
// size is what is left of it from there, 2.0 MiB of the 3.0.
TEST_F(ProgressRun, StandardInputCountsFromWhereItStands) {
  pty_session session = support::start_shell_in_pty(
      "{ dd bs=1048576 count=1 of=/dev/null 2>/dev/null; exec \"$VELMIX\" - out key; } < in",
      dir.root_path());
  ASSERT_TRUE(read_slowly(session));
  run_result result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(read_back, support::expected_xor(input.substr(std::size_t{1024} * 1024), key,
                                                     support::texts::OFFSET));
  std::vector<std::string> lines = lines_in(result.output);
  ASSERT_FALSE(lines.empty()) << result.output;
  for (const std::string& line : lines)
    EXPECT_NE(line.find(" of 2.0 MiB, "), std::string::npos) << line;
}

// A run shorter than a second, at the terminal: not a byte written there.
TEST_F(ProgressRun, NothingFromAShortRun) {
  support::write_file(dir.path("small"), support::random_bytes(20000, 42));
  pty_session session = support::start_in_pty({"small", "small.out", "key"}, dir.root_path());
  run_result result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
}

// A run that ends late, once a line is shown: by a failure and its message,
// by a signal, by a signal the test sends. The screen is the message alone,
// or nothing.
struct late_end {
  const char* name;
  bool pipe_signal_ignored;  // the write then fails, with a message
  int sent_signal;           // sent by the test, or 0: the reader goes away
  int status;
  int signal;
  bool message;
};

void PrintTo(const late_end& c, std::ostream* out) { print_case(c, out); }

class ProgressLateEnd : public ProgressRun, public ::testing::WithParamInterface<late_end> {};

TEST_P(ProgressLateEnd, ClearsTheLineFirst) {
  const late_end& c = GetParam();
  run_options options;
  options.cwd = dir.root_path();
  if (c.pipe_signal_ignored) options.ignored_signals = {SIGPIPE};
  pty_session session = support::start_in_pty_to(-1, {"in", "out", "key"}, options);
  ASSERT_FALSE(read_slowly(session, [&] { return !lines_in(session.screen).empty(); }))
      << "ended before a line was shown";
  if (c.sent_signal != 0) {
    kill(session.pid, c.sent_signal);
  } else {
    close(reader);
    reader = -1;
  }
  run_result result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.signal, c.signal);
  support::screen shown = screen_of(result.output);
  if (c.message) {
    std::vector<std::string> rows(support::SCREEN_ROWS);
    rows[0] = "Could not write out";
    EXPECT_EQ(support::rows_of(shown), rows) << support::shown_rows(shown);
    EXPECT_EQ(shown.bells, 1);
  } else {
    EXPECT_TRUE(all_blank(shown)) << support::shown_rows(shown);
    EXPECT_EQ(shown.column, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgressLateEnd,
                         ::testing::Values(late_end{"FailedWrite", true, 0, 1, 0, true},
                                           late_end{"ReaderGone", false, 0, -1, SIGPIPE, false},
                                           late_end{"Terminated", false, SIGTERM, -1, SIGTERM,
                                                    false},
                                           late_end{"HungUp", false, SIGHUP, -1, SIGHUP, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop, sent or typed: the line is gone before the shell's prompt could
// follow it, the "^Z" that the terminal echoes where the line ended with
// it; after `fg` the run goes on and shows the line again.
class ProgressStop : public ProgressRun, public ::testing::WithParamInterface<bool> {};

TEST_P(ProgressStop, ClearedBeforeAStopAndBackAfterIt) {
  bool typed = GetParam();
  pty_job job = support::start_job_in_pty({"in", "out", "key"}, dir.root_path());
  std::size_t before = 0;
  // Twice: the second stop, after `fg`, finds the line cleared as well.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("stop " + std::to_string(round + 1));
    ASSERT_FALSE(read_slowly(job.session, [&] {
      return lines_in(job.session.screen).size() > before;
    })) << "ended before a line was shown";
    if (typed)
      support::send_keys(job.session, "\x1a");
    else
      kill(job.session.pid, SIGTSTP);
    int state = 0;
    ASSERT_TRUE(support::next_job_state(job, state));
    ASSERT_TRUE(WIFSTOPPED(state));
    support::take_screen(job.session, 100);
    support::screen stopped = screen_of(job.session.screen);
    EXPECT_TRUE(all_blank(stopped)) << support::shown_rows(stopped);
    EXPECT_EQ(stopped.column, 0);
    before = lines_in(job.session.screen).size();
    support::bring_to_foreground(job);
    ASSERT_TRUE(support::next_job_state(job, state));
    EXPECT_TRUE(WIFCONTINUED(state));
  }
  ASSERT_TRUE(read_slowly(job.session));
  run_result result = support::finish_job(job);
  support::close_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(read_back, support::expected_xor(input, key, support::texts::OFFSET));
  support::screen shown = screen_of(result.output);
  EXPECT_TRUE(all_blank(shown)) << support::shown_rows(shown);
}

INSTANTIATE_TEST_SUITE_P(Stops, ProgressStop, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "CtrlZ" : "Sent"; });

// SIGTSTP ignored when the run started (nohup, a shell's own `trap '' TSTP`)
// stays ignored: the run is not stopped, and goes on to its end.
TEST_F(ProgressRun, AnIgnoredStopStaysIgnored) {
  support::job_options options;
  options.ignored_signals = {SIGTSTP};
  pty_job job = support::start_job_in_pty({"in", "out", "key"}, dir.root_path(), options);
  ASSERT_FALSE(read_slowly(job.session, [&] { return !lines_in(job.session.screen).empty(); }));
  kill(job.session.pid, SIGTSTP);
  ASSERT_TRUE(read_slowly(job.session));
  int state = 0;
  ASSERT_TRUE(support::next_job_state(job, state));
  EXPECT_TRUE(WIFEXITED(state)) << "stopped or ended otherwise: " << state;
  support::close_job(job);
  EXPECT_SAME_BYTES(read_back, support::expected_xor(input, key, support::texts::OFFSET));
}

// On a terminal narrower than the line, the line is cut short of its last
// column, so that it never wraps onto a row a carriage return cannot reach.
TEST_F(ProgressRun, CutToANarrowTerminal) {
  pty_session session = support::start_in_pty({"in", "out", "key"}, dir.root_path());
  winsize narrow{};
  narrow.ws_row = 25;
  narrow.ws_col = 30;
  ASSERT_EQ(ioctl(session.master, TIOCSWINSZ, &narrow), 0);
  ASSERT_TRUE(read_slowly(session));
  run_result result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, 0);
  std::vector<std::string> lines = lines_in(result.output);
  ASSERT_FALSE(lines.empty()) << result.output;
  for (const std::string& line : lines)
    EXPECT_NE(line.find(" of 3.0 MiB, "), std::string::npos) << line;
  // Every write after its carriage return: a line, its first 27 columns,
  // which leaves the last column free and room for the "^Z" a terminal
  // echoes at its end; or the clear, 29 blanks, short of the last column.
  std::size_t at = 0;
  while ((at = result.output.find('\r', at)) != std::string::npos) {
    std::size_t end = result.output.find('\r', at + 1);
    if (end == std::string::npos) end = result.output.size();
    if (end > at + 1) {
      std::string written = result.output.substr(at + 1, end - at - 1);
      bool blank = written.find_first_not_of(' ') == std::string::npos;
      EXPECT_EQ(written.size(), blank ? 29u : 27u) << written;
    }
    at = end;
  }
  EXPECT_TRUE(all_blank(screen_of(result.output)));
}

// Made narrower while a line shows: no write from then on is wider than
// the terminal less its last column, the blanks over the longer line before
// included, which would wrap onto a row of their own and stay there.
TEST_F(ProgressRun, NarrowedWhileShownWritesNoWiderThanTheTerminal) {
  pty_session session = support::start_in_pty({"in", "out", "key"}, dir.root_path());
  std::size_t narrowed_at = std::string::npos;
  ASSERT_TRUE(read_slowly(session, [&] {
    if (narrowed_at == std::string::npos && !lines_in(session.screen).empty()) {
      winsize narrow{};
      narrow.ws_row = 25;
      narrow.ws_col = 30;
      if (ioctl(session.master, TIOCSWINSZ, &narrow) == 0) narrowed_at = session.screen.size();
    }
    return false;
  }));
  run_result result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, 0);
  ASSERT_NE(narrowed_at, std::string::npos) << result.output;
  std::size_t at = narrowed_at;
  std::size_t writes = 0;
  while ((at = result.output.find('\r', at)) != std::string::npos) {
    std::size_t end = result.output.find('\r', at + 1);
    if (end == std::string::npos) end = result.output.size();
    if (end > at + 1) {
      ++writes;
      EXPECT_LE(end - at - 1, 29u) << result.output.substr(at + 1, end - at - 1);
    }
    at = end;
  }
  EXPECT_GT(writes, 0u);
}

// A full-screen program of the same job (a pager the output is piped to)
// takes the terminal out of its line-editing, echoing mode while it draws:
// the line would land on its screen, and none is written, whether either
// or both are off.
TEST_F(ProgressRun, NoneWhileTheTerminalIsInAFullScreenProgramsMode) {
  for (tcflag_t off : {tcflag_t{ICANON | ECHO}, tcflag_t{ICANON}, tcflag_t{ECHO}}) {
    SCOPED_TRACE(off == ICANON ? "-icanon" : off == ECHO ? "-echo" : "-icanon -echo");
    read_back.clear();
    pty_session session = support::start_in_pty({"in", "out", "key"}, dir.root_path());
    termios mode = support::settings_of(session.slave);
    mode.c_lflag &= ~off;
    ASSERT_EQ(tcsetattr(session.slave, TCSANOW, &mode), 0);
    ASSERT_TRUE(read_slowly(session));
    run_result result = support::finish(session);
    support::close_pty(session);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_SAME_BYTES(read_back, support::expected_xor(input, key, support::texts::OFFSET));
  }
}

// In the background, under `stty tostop`, where a write to the terminal
// would stop the run: nothing written, never stopped.
TEST_F(ProgressRun, NoneInTheBackground) {
  support::job_options options;
  options.background = true;
  options.adjust = [](termios& settings) { settings.c_lflag |= TOSTOP; };
  pty_job job = support::start_job_in_pty({"in", "out", "key"}, dir.root_path(), options);
  ASSERT_TRUE(read_slowly(job.session));
  run_result result = support::finish_job(job);
  support::close_job(job);
  EXPECT_EQ(result.status, 0) << "stopped, or still running";
  EXPECT_EQ(result.output, "");
  EXPECT_SAME_BYTES(read_back, support::expected_xor(input, key, support::texts::OFFSET));
}

// Standard error elsewhere than on the terminal, while standard output is
// on it: nothing on either.
struct elsewhere {
  const char* name;
  std::string run_options::*path;  // standard error into this, or none
  bool fifo;                       // a pipe
  bool closed;
  bool first_of_pid_namespace;  // the terminal's front group is outside the namespace
};

void PrintTo(const elsewhere& c, std::ostream* out) { print_case(c, out); }

class ProgressSilent : public ProgressRun, public ::testing::WithParamInterface<elsewhere> {};

TEST_P(ProgressSilent, WhereStandardErrorIsNoTerminalOrNotInFront) {
  const elsewhere& c = GetParam();
  if (c.first_of_pid_namespace && !support::pid_namespace_refusal().empty())
    GTEST_SKIP() << support::pid_namespace_refusal();
  run_options options;
  options.cwd = dir.root_path();
  options.first_of_pid_namespace = c.first_of_pid_namespace;
  int error_reader = -1;
  if (c.path != nullptr) {
    std::string error_path = dir.path("error");
    if (c.fifo) {
      ASSERT_EQ(mkfifo(error_path.c_str(), 0600), 0);
      error_reader = open(error_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    options.*c.path = error_path;
  }
  if (c.closed) options.closed_descriptors = {STDERR_FILENO};
  pty_session session = support::start_in_pty_to(-1, {"in", "out", "key"}, options);
  EXPECT_TRUE(read_slowly(session));
  run_result result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  if (error_reader >= 0) {
    EXPECT_EQ(support::read_to_end(error_reader), "");
    close(error_reader);
  } else if (c.path != nullptr) {
    EXPECT_EQ(support::read_file(dir.path("error")), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ProgressSilent,
    ::testing::Values(elsewhere{"File", &run_options::stderr_path, false, false, false},
                      elsewhere{"Pipe", &run_options::stderr_path, true, false, false},
                      elsewhere{"Closed", nullptr, false, true, false},
                      elsewhere{"FirstOfPidNamespace", nullptr, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The output on the terminal itself (`velmix in - key`): the data alone,
// every byte of it, no line among them. The input gives 'a' for every byte.
TEST(ProgressOnTheTerminal, NoneAmongTheOutput) {
  support::temp_dir dir;
  constexpr std::size_t SIZE = std::size_t{1024} * 1024;
  // 'a' XOR (key + offset) for the one-byte key 0.
  std::string input(SIZE, static_cast<char>('a' ^ support::texts::OFFSET));
  support::write_file(dir.path("in"), input);
  support::write_file(dir.path("key"), std::string(1, '\0'));
  pty_session session = support::start_in_pty({"in", "-", "key"}, dir.root_path());
  long long deadline = now_ms() + 30000;
  char buffer[4096];
  while (session.screen.size() < SIZE && now_ms() < deadline) {
    // Slowly, 4 KiB every 10 ms, so that the run lasts past a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ssize_t count = read(session.master, buffer, sizeof buffer);
    if (count > 0) session.screen.append(buffer, static_cast<std::size_t>(count));
  }
  run_result result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output.size(), SIZE);
  EXPECT_EQ(result.output.find_first_not_of('a'), std::string::npos)
      << support::shown_bytes(result.output.substr(result.output.find_first_not_of('a'), 80));
}

// The input typed at the terminal (`velmix - out key`): what is typed is
// shown as typed, with no line between.
TEST(ProgressOnTheTerminal, NoneAmongWhatIsTyped) {
  support::temp_dir dir;
  support::write_file(dir.path("key"), "k");
  pty_session session = support::start_in_pty({"-", "out", "key"}, dir.root_path());
  std::string typed;
  // A read a line: enough of them, over two seconds, for the line to be due.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    support::send_keys(session, "line\n");
    typed += "line\n";
  }
  support::send_keys(session, "\x04");
  run_result result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, support::on_screen(typed));
  EXPECT_SAME_BYTES(support::read_file(dir.path("out")),
                    support::expected_xor(typed, "k", support::texts::OFFSET));
}

}  // namespace
