// The help page: its bytes, its renderings, and how it is dismissed.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "front/front.hpp"
#include "platform/cp437.hpp"
#include "support.hpp"

namespace {

using support::read_file;
using support::texts::CLEAR_SCREEN;

std::string fixture(const std::string& name) { return read_file(support::fixture_path(name)); }

// Counts each name but "." and "..", hidden files too, so 0 means the folder is empty. The tests
// use that to show that a run left no file behind.
std::size_t entries_in(const std::string& folder) {
  std::size_t count = 0;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = readdir(dir))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  closedir(dir);
  return count;
}

// Checks the rows one by one before the joined page, so a wrong length is reported with its row
// number, counted from 1. A row is 78 columns, a newline and a terminator, 80 bytes in all.
TEST(UsagePage, HoldsTheFixtureInCodePage437) {
  std::string page;
  for (std::size_t row = 0; row < front::PAGE_ROWS; ++row) {
    const front::page_row& slot = front::usage_page[row];
    SCOPED_TRACE(row + 1);
    // The last row has no newline: its length is 78 instead of 79, and its terminator already
    // stands at index 78, where the other rows have '\n'.
    bool last = row + 1 == front::PAGE_ROWS;
    EXPECT_EQ(std::strlen(slot.data()), last ? 78u : 79u);
    EXPECT_EQ(slot[78], last ? '\0' : '\n');
    EXPECT_EQ(slot[79], '\0');
    // Appends up to the terminator, so the rows bring their own newlines and the joined page ends
    // without one, as the fixture does.
    page += slot.data();
  }
  EXPECT_EQ(page, support::frame_in_cp437(fixture("usage_page.utf8")));
}

TEST(UsagePage, FixturesAre25RowsOf78Columns) {
  // Guards the fixtures themselves: no row wider, no final newline.
  for (const char* name : {"usage_page.ascii", "usage_page.utf8"}) {
    // In code page 437 a column is one byte, so the offsets below can count columns. In UTF-8 a
    // frame character such as ╔ takes three bytes, and they could not.
    std::string page = support::frame_in_cp437(fixture(name));
    // 25 rows of 78 columns and 24 newlines between them: 25 * 79 - 1 = 1974 bytes. It is an
    // ASSERT because the loop indexes the page on the strength of this size.
    ASSERT_EQ(page.size(), 25u * 79u - 1u) << name;
    for (std::size_t row = 0; row < 25; ++row) {
      std::size_t end = row * 79 + 78;
      // Row 23 has its newline at 23 * 79 + 78 = 1895. For row 24 the same sum gives 1974, the
      // page's size, where there is no newline to look for.
      if (row < 24) {
        EXPECT_EQ(page[end], '\n') << name << " row " << row + 1;
      }
    }
  }
}

TEST(Cp437, RendersInTheConsolesCharacterSet) {
  struct render_case {
    unsigned char byte;
    platform::charset target;
    std::string shown;
  };
  for (const render_case& c : {
           render_case{'A', platform::charset::ascii, "A"},
           render_case{'A', platform::charset::utf8, "A"},
           render_case{0xC9, platform::charset::cp437, "\xC9"},
           render_case{0xC9, platform::charset::utf8, "╔"},
           render_case{0xC4, platform::charset::utf8, "─"},
           render_case{0xB6, platform::charset::utf8, "╢"},
           render_case{0x80, platform::charset::utf8, "Ç"},
           render_case{0xE1, platform::charset::utf8, "ß"},
           render_case{0xFF, platform::charset::utf8, "\u00a0"},
           render_case{0xC9, platform::charset::ascii, "+"},
           render_case{0xCD, platform::charset::ascii, "="},
           render_case{0xBA, platform::charset::ascii, "|"},
           render_case{0xC4, platform::charset::ascii, "-"},
           render_case{0x80, platform::charset::ascii, "?"},
       }) {
    std::array<char, platform::RENDERED_MAX> out{};
    std::size_t length = platform::render_cp437(c.byte, c.target, out);
    // The text is taken by the returned length, not up to a terminator. The cast makes a failure
    // print the byte as a number instead of a raw character.
    EXPECT_EQ(std::string(out.data(), length), c.shown) << int(c.byte);
  }
}

struct page_run {
  std::vector<std::string> args;
  std::string locale;
  int status;
  std::string fixture_name;
};

// GoogleTest finds this by the type of its argument, so it has to stay in the namespace of
// page_run. It gives failure messages a readable parameter.
void PrintTo(const page_run& run, std::ostream* out) {
  *out << run.args.size() << " names, LC_ALL=" << run.locale;
}

class UsagePageRun : public ::testing::TestWithParam<page_run> {};

TEST_P(UsagePageRun, WritesThePageAndCreatesNothing) {
  support::temp_dir dir;
  support::run_options options;
  options.cwd = dir.root_path();
  // LC_ALL overrides the other locale variables, so the case's locale decides the character set
  // whatever the tests themselves run under.
  options.env = {"LC_ALL=" + GetParam().locale};
  auto result = support::run_velmix(GetParam().args, options);  // standard input ends at once
  EXPECT_EQ(result.status, GetParam().status);
  // The fixture has no final newline, but the page written out ends with one.
  EXPECT_EQ(result.output, fixture(GetParam().fixture_name) + "\n");
  // Matters most for the case with one name, "onlyone": a name alone must not bring a file into
  // being.
  EXPECT_EQ(entries_in(dir.root_path()), 0u);
}

// The same page ends with status 0 when it was asked for and 1 when it stands in for missing
// names.
INSTANTIATE_TEST_SUITE_P(CommandLines, UsagePageRun,
                         ::testing::Values(page_run{{}, "C.UTF-8", 1, "usage_page.utf8"},
                                           page_run{{"onlyone"}, "C.UTF-8", 1, "usage_page.utf8"},
                                           page_run{{"-h"}, "C.UTF-8", 0, "usage_page.utf8"},
                                           page_run{{"--help"}, "C.UTF-8", 0, "usage_page.utf8"},
                                           page_run{{}, "C", 1, "usage_page.ascii"},
                                           page_run{{"-h"}, "POSIX", 0, "usage_page.ascii"}),
                         [](const ::testing::TestParamInfo<page_run>& info) {
                           std::string name = info.param.args.empty() ? "none" : info.param.args[0];
                           // GoogleTest takes only letters, digits and underscores in these names.
                           // The index keeps the repeated "-h" apart: the two become h_2 and h_5.
                           std::erase(name, '-');
                           return name + "_" + std::to_string(info.index);
                         });

TEST(UsagePageInTerminal, FillsTheScreenAndAnArrowKeyDismissesIt) {
  support::temp_dir dir;
  auto session = support::start_in_pty({}, dir.root_path(), {"LC_ALL=C.UTF-8"});
  termios before = session.initial;
  std::string page = support::on_screen(fixture("usage_page.utf8"));
  ASSERT_TRUE(support::wait_for_text(session, page)) << session.screen;
  // Row 1 is written right after the screen is cleared: nothing scrolls.
  EXPECT_EQ(session.screen, CLEAR_SCREEN + page);
  // One key press, but three bytes: escape, "[" and "A". All three have to be taken as the one key
  // that dismisses the page.
  support::send_keys(session, "\033[A");
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, CLEAR_SCREEN + page + CLEAR_SCREEN);
  // Starts at -1 so that a failing ioctl cannot pass for an empty queue. Had only the escape been
  // read, two bytes would still be waiting here.
  int queued = -1;
  ioctl(session.slave, FIONREAD, &queued);
  EXPECT_EQ(queued, 0);
  EXPECT_TRUE(support::same_settings(before, support::settings_of(session.slave)));
  EXPECT_EQ(entries_in(dir.root_path()), 0u);
  support::close_pty(session);
}

// Keys that keep coming after the one that dismisses the page, as a paste
// goes on arriving: none is left on the terminal for the shell, also those
// that come after the page has begun to go.
TEST(UsagePageInTerminal, KeysComingOnAfterTheDismissingKeyAreDropped) {
  support::temp_dir dir;
  auto session = support::start_in_pty({}, dir.root_path(), {"LC_ALL=C.UTF-8"});
  std::string page = support::on_screen(fixture("usage_page.utf8"));
  ASSERT_TRUE(support::wait_for_text(session, page)) << session.screen;
  support::send_keys(session, "x");
  // Waits, for 500 tries of 1 ms, until the program has taken the "x", so that the keys below
  // arrive after the dismissing key has been read and not together with it.
  for (int tries = 0; tries < 500 && support::queued_keys(session) > 0; ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // 10 ms apart: each within the 30 ms the rest of a key may take.
  for (int i = 0; i < 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    support::send_keys(session, "y");
  }
  auto result = support::finish(session);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, CLEAR_SCREEN + page + CLEAR_SCREEN);
  EXPECT_EQ(support::queued_keys(session), 0);
  support::close_pty(session);
}

struct redirected_page {
  bool into_pipe;  // else into a file
  std::vector<std::string> args;
  int status;
};

void PrintTo(const redirected_page& run, std::ostream* out) {
  *out << (run.into_pipe ? "pipe, " : "file, ") << run.args.size() << " names";
}

class UsagePageRedirected : public ::testing::TestWithParam<redirected_page> {};

// As `velmix --help | less` or `velmix -h > help.txt` at a terminal: the page
// is written once, no key is awaited, and the terminal is left to the reader.
TEST_P(UsagePageRedirected, EndsWithoutAKeyAndLeavesTheTerminalAlone) {
  support::temp_dir dir;
  std::string file = dir.path("help.txt");
  // As pipe() fills it: index 0 is the end to read, index 1 the end to write. The file case uses
  // index 1 alone, so both cases hand over the same element.
  int page_end[2] = {-1, -1};
  if (GetParam().into_pipe) {
    ASSERT_EQ(pipe(page_end), 0);
  } else {
    page_end[1] = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(page_end[1], 0);
  }
  auto session =
      support::start_in_pty_to(page_end[1], GetParam().args, dir.root_path(), {"LC_ALL=C.UTF-8"});
  // The test's own copy of the writing end has to go before the pipe is read: while it is open,
  // read_to_end would never meet the end of the data.
  close(page_end[1]);
  auto result = support::finish(session);  // no key is ever sent
  EXPECT_EQ(result.status, GetParam().status);
  // The terminal receives nothing at all, not even the sequence that clears the screen.
  EXPECT_EQ(result.output, "");
  // The pipe is read after the program has ended, so the whole page has to fit in the pipe's
  // buffer, or the run would block in its write.
  std::string page = GetParam().into_pipe ? support::read_to_end(page_end[0]) : read_file(file);
  EXPECT_EQ(page, fixture("usage_page.utf8") + "\n");
  EXPECT_TRUE(support::same_settings(session.initial, support::settings_of(session.slave)));
  if (GetParam().into_pipe) close(page_end[0]);
  support::close_pty(session);
}

INSTANTIATE_TEST_SUITE_P(Sinks, UsagePageRedirected,
                         ::testing::Values(redirected_page{true, {"--help"}, 0},
                                           redirected_page{false, {"-h"}, 0},
                                           redirected_page{true, {}, 1}),
                         [](const ::testing::TestParamInfo<redirected_page>& info) {
                           return std::string(info.param.into_pipe ? "Pipe" : "File") +
                                  std::to_string(info.index);
                         });

struct cut_short_page {
  bool closed_pipe;  // else a file that may not grow past 100 bytes
  std::vector<std::string> args;
};

void PrintTo(const cut_short_page& run, std::ostream* out) {
  *out << (run.closed_pipe ? "closed pipe, " : "full file, ") << run.args.size() << " names";
}

class UsagePageCutShort : public ::testing::TestWithParam<cut_short_page> {};

// A help page that could not be printed is a failure, even when it was asked for.
TEST_P(UsagePageCutShort, EndsWithStatusOne) {
  support::temp_dir dir;
  support::run_options options;
  options.cwd = dir.root_path();
  options.env = {"LC_ALL=C.UTF-8"};
  std::string file = dir.path("help.txt");
  int page_end[2] = {-1, -1};
  // Started as under a shell that ignores the signal the cut would raise,
  // so that the write itself fails.
  if (GetParam().closed_pipe) {
    ASSERT_EQ(pipe(page_end), 0);
    // With no reader left before the program starts, its write fails with EPIPE, as SIGPIPE is
    // ignored.
    close(page_end[0]);
    options.ignored_signals = {SIGPIPE};
  } else {
    page_end[1] = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(page_end[1], 0);
    // The write that crosses the limit is cut at 100 bytes and a further one fails with EFBIG.
    // SIGXFSZ would by default end the process first, hence it is ignored.
    options.file_size_limit = 100;
    options.ignored_signals = {SIGXFSZ};
  }
  auto result = support::run_velmix_to(page_end[1], GetParam().args, options);
  close(page_end[1]);
  // The program ended by itself. Death by a signal would also be a failure, but not the one meant
  // here.
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 1);
  if (!GetParam().closed_pipe) {
    // The 100 counts bytes, not characters, so the cut may fall inside a UTF-8 sequence.
    EXPECT_EQ(read_file(file), fixture("usage_page.utf8").substr(0, 100));
  }
}

INSTANTIATE_TEST_SUITE_P(Sinks, UsagePageCutShort,
                         ::testing::Values(cut_short_page{true, {"-h"}},
                                           cut_short_page{true, {"--help"}},
                                           cut_short_page{false, {"-h"}},
                                           cut_short_page{false, {"--help"}},
                                           cut_short_page{false, {}}),
                         [](const ::testing::TestParamInfo<cut_short_page>& info) {
                           return std::string(info.param.closed_pipe ? "ClosedPipe" : "FullFile") +
                                  std::to_string(info.index);
                         });

// Stopped with the page on the screen, the shell's modes put back meanwhile:
// once continued, a single unechoed key still dismisses the page.
TEST(UsagePageInTerminal, StopAndContinueStillTakeOneUnechoedKey) {
  support::temp_dir dir;
  support::job_options options;
  options.env = {"LC_ALL=C.UTF-8"};
  auto job = support::start_job_in_pty({"-h"}, dir.root_path(), options);
  // A failing ASSERT returns from the test at once; the destructor still closes the job then.
  // Declared after the job, it runs while the job still exists.
  struct ender {
    support::pty_job& job;
    ~ender() { support::close_job(job); }
  } end_at_exit{job};
  std::string page = support::on_screen(fixture("usage_page.utf8"));
  ASSERT_TRUE(support::wait_for_text(job.session, page)) << job.session.screen;
  ASSERT_EQ(kill(job.session.pid, SIGTSTP), 0);
  int state = 0;
  ASSERT_TRUE(support::next_job_state(job, state));
  ASSERT_TRUE(WIFSTOPPED(state)) << "wait status " << state;
  termios shell = support::shell_mode(job.session.initial);
  // Plays the shell's part: a shell sets its own modes once a job has stopped, so the program
  // finds them changed when it continues.
  ASSERT_EQ(tcsetattr(job.session.slave, TCSANOW, &shell), 0);
  ASSERT_EQ(kill(job.session.pid, SIGCONT), 0);
  ASSERT_TRUE(support::next_job_state(job, state));
  ASSERT_TRUE(WIFCONTINUED(state)) << "wait status " << state;
  // Being continued is not yet having set the terminal again. A key sent in between would meet the
  // shell's modes and could be echoed.
  ASSERT_TRUE(support::wait_for_held_mode(job.session)) << "the terminal was never taken back";
  support::send_keys(job.session, "x");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  // The exact match also rules out an echoed "x" and a page drawn a second time.
  EXPECT_EQ(result.output, CLEAR_SCREEN + page + CLEAR_SCREEN);
  // Compared with the modes set during the stop, not with those from before the start: the program
  // has to give back what it found on continuing.
  EXPECT_TRUE(support::same_settings(shell, support::settings_of(job.session.slave)));
}

}  // namespace
