// The Windows build on wine's console, read as a terminal shows it: the
// password dialogue, the help page and two dialogues on one console; and
// after each ending the console's settings (console_state.exe, run before
// and after on the same console) and the terminal's as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

using namespace support::texts;

using support::expected_xor;
using support::read_file;
using support::write_file;

// A text of the program as its row shows it: without its line's end.
std::string row(const std::string& text) {
  return !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text;
}

// The low byte of STATUS_CONTROL_C_EXIT, the Windows status of a run ended
// by a console event, with which wine ends; and the whole, as cmd shows it.
constexpr int ENDED_BY_EVENT = 0xC000013A & 0xFF;
const std::string ENDED_BY_EVENT_IN_CMD = "-1073741510";

// A screen that shows `rows` from the top, and blank rows below.
std::vector<std::string> screen_of(std::vector<std::string> rows) {
  rows.resize(support::SCREEN_ROWS);
  return rows;
}

// The help page's rows, as the fixture holds them.
std::vector<std::string> page_rows() {
  std::vector<std::string> rows;
  std::string page = read_file(support::fixture_path("usage_page.utf8"));
  for (std::size_t start = 0; start <= page.size();) {
    std::size_t end = page.find('\n', start);
    if (end == std::string::npos) end = page.size();
    rows.push_back(page.substr(start, end - start));
    start = end + 1;
  }
  return rows;
}

class WineConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    input = support::random_bytes(5000, 31);
    write_file(dir.path("in"), input);
  }
  void TearDown() override { support::close_console(console); }

  // velmix.exe with `args` on a console of its own, as `wine velmix.exe`
  // from a Unix shell gives it.
  void start_velmix(const std::vector<std::string>& args) {
    std::vector<std::string> words = {support::windows_program("velmix.exe")};
    words.insert(words.end(), args.begin(), args.end());
    console = support::start_on_wine_console(words, dir.root_path());
  }

  // cmd, with the Windows build's two programs in the folder it starts in;
  // with delayed expansion, so that one command line can show a status, and
  // ">" as its prompt, so that its rows are the same wherever the folder
  // lies. Waits for the prompt.
  void start_cmd() {
    for (const char* name : {"velmix.exe", "tests/console_state.exe"}) {
      std::string program = support::windows_program(name);
      write_file(dir.path(program.substr(program.rfind('/') + 1)), read_file(program));
    }
    console =
        support::start_on_wine_console({"cmd", "/v:on", "/k", "prompt", "$g"}, dir.root_path());
    ASSERT_TRUE(support::wait_for_screen(console, [&](const std::vector<std::string>& rows) {
      auto last = std::find_if(rows.rbegin(), rows.rend(), [](auto& r) { return !r.empty(); });
      return last != rows.rend() && *last == prompt;
    })) << shown();
  }

  // Types a command line at cmd's prompt.
  void command(const std::string& line) { type(line + "\r"); }

  // The rows below the last that holds `line` typed at the prompt (on as
  // many rows as it takes), up to the last row that is not blank.
  std::vector<std::string> rows_after(const std::string& line) const {
    std::vector<std::string> typed;
    std::string text = prompt + line;
    for (std::size_t at = 0; at < text.size(); at += support::SCREEN_COLUMNS)
      typed.push_back(text.substr(at, support::SCREEN_COLUMNS));
    std::vector<std::string> rows = support::rows_of(console.shown);
    auto found = std::find_end(rows.begin(), rows.end(), typed.begin(), typed.end());
    if (found == rows.end()) return {};
    rows.erase(rows.begin(), found + static_cast<long>(typed.size()));
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }
  bool wait_for_rows_after(const std::string& line, const std::vector<std::string>& rows) {
    return support::wait_for_screen(
        console, [&](const std::vector<std::string>&) { return rows_after(line) == rows; });
  }
  // Runs console_state at the prompt (with `options`); returns the line it
  // shows, or "".
  std::string console_state(const std::string& options = "") {
    std::string state;
    const std::string line = options.empty() ? "console_state" : "console_state " + options;
    command(line);
    support::wait_for_screen(console, [&](const std::vector<std::string>&) {
      std::vector<std::string> after = rows_after(line);
      if (after.size() != 3 || !after[1].empty() || after[2] != prompt) return false;
      state = after[0];
      return true;
    });
    return state;
  }

  void type(const std::string& keys) {
    ASSERT_TRUE(support::type_on_console(console, keys))
        << "the console's host never took the terminal";
  }
  // Types `keys` with each Escape that begins no sequence sent alone, a
  // moment apart from the keys around it: wine's console host takes an
  // Escape that another key follows at once for that key with Alt held.
  void type_escapes_apart(const std::string& keys) {
    constexpr std::chrono::milliseconds APART{200};
    std::size_t start = 0;
    for (std::size_t at = 0; at < keys.size(); ++at) {
      if (keys[at] != '\033' || (at + 1 < keys.size() && keys[at + 1] == '[')) continue;
      if (at > start) type(keys.substr(start, at - start));
      std::this_thread::sleep_for(APART);
      type(keys.substr(at, 1));
      std::this_thread::sleep_for(APART);
      start = at + 1;
    }
    if (start < keys.size()) type(keys.substr(start));
  }
  bool wait_for_rows(const std::vector<std::string>& rows) {
    return support::wait_for_rows(console, rows);
  }
  // The screen, for a failure's message: below the message's own line.
  std::string shown() const {
    std::string text = "\n";
    text += support::shown_rows(console.shown);
    return text;
  }
  bool same_terminal_settings() const {
    return support::same_settings(console.session.initial,
                                  support::settings_of(console.session.slave));
  }
  std::string encoded(const std::string& name = "out") const { return read_file(dir.path(name)); }

  support::temp_dir dir;
  support::wine_console console;
  std::string input;
  const std::string prompt = ">";  // cmd's
};

// --- The dialogue on a console of its own

struct entries_case {
  std::string name;
  std::string first;  // the keys of each entry, Enter included
  std::string second;
  std::string password;
};

void PrintTo(const entries_case& c, std::ostream* out) { *out << c.name; }

class WineConsoleEntries : public WineConsole,
                           public ::testing::WithParamInterface<entries_case> {};

// Every key arrives unshown: after both entries the screen holds the two
// prompts and nothing else.
TEST_P(WineConsoleEntries, TakeTheKeysUnshown) {
  const entries_case& c = GetParam();
  start_velmix({"in", "out"});
  ASSERT_TRUE(wait_for_rows({row(FIRST)})) << shown();
  type_escapes_apart(c.first);
  ASSERT_TRUE(wait_for_rows({row(FIRST), row(SECOND)})) << shown();
  type_escapes_apart(c.second);
  auto result = support::finish(console);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(support::rows_of(console.shown), screen_of({row(FIRST), row(SECOND)})) << shown();
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, c.password, OFFSET));
  EXPECT_TRUE(same_terminal_settings());
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WineConsoleEntries,
    ::testing::Values(entries_case{"Words", "open sesame\r", "open sesame\r", "open sesame"},
                      entries_case{"Empty", "\r", "\r", ""},
                      // Backspace first does nothing; Ctrl-H (8) and the terminal's erase
                      // key (127) are both Backspace.
                      entries_case{"Backspace", "\bab\bc\r",
                                   "ab\x7f"
                                   "c\r",
                                   "ac"},
                      // Keys past 80 bytes are ignored; at the limit Backspace still takes
                      // one back.
                      entries_case{"PastEightyBytes", std::string(100, 'k') + "\r",
                                   std::string(80, 'k') + "\r", std::string(80, 'k')},
                      entries_case{"BackspaceAtTheLimit", std::string(90, 'k') + "\bz\r",
                                   std::string(79, 'k') + "z\r", std::string(79, 'k') + "z"},
                      // A zero byte (Ctrl-@) ends the password, not the entry; so does a
                      // cursor key, which wine sends as a zero byte and its scan code.
                      entries_case{"ZeroByte", std::string("ab\0zz\r", 6), "ab\r", "ab"},
                      entries_case{"CursorKey", "ab\033[Azz\r", "ab\r", "ab"},
                      // Escape, which wine gives no character, is byte 27 as on Windows: a
                      // key of the password like any other, not one that ends it.
                      entries_case{"Escape", "ab\033\r", "ab\033\r", "ab\033"},
                      entries_case{"EscapeMidEntry", "ab\033\033zz\r", "ab\033\033zz\r",
                                   "ab\033\033zz"}),
    [](const ::testing::TestParamInfo<entries_case>& info) { return info.param.name; });

class WineConsoleDataFromAUnixShell : public WineConsole,
                                      public ::testing::WithParamInterface<support::console_input> {
};

// With the data on standard input from a Unix shell's `<` or a pipe, wine
// gives the console no terminal to read keys from: the run says at once
// that it cannot read the password, and shows no prompt, which would have
// the terminal echo what is typed. The output made stays empty.
TEST_P(WineConsoleDataFromAUnixShell, LeavesNoDialogue) {
  std::vector<std::string> words = {support::windows_program("velmix.exe"), "-", "out"};
  console = support::start_on_wine_console(words, dir.root_path(), GetParam(), dir.path("in"));
  auto result = support::finish(console, 15000);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(support::rows_of(console.shown), screen_of({"Could not read the password"})) << shown();
  EXPECT_EQ(encoded(), "");
  EXPECT_TRUE(same_terminal_settings());
}

INSTANTIATE_TEST_SUITE_P(Inputs, WineConsoleDataFromAUnixShell,
                         ::testing::Values(support::console_input::file,
                                           support::console_input::pipe),
                         [](const ::testing::TestParamInfo<support::console_input>& info) {
                           return std::string(info.param == support::console_input::file ? "File"
                                                                                         : "Pipe");
                         });

// With standard input the console itself and "-" as the input, the data
// and the keys come from one console: the dialogue asks there, and the run
// then waits for the data, ended here from outside.
TEST_F(WineConsole, DataFromTheConsoleItselfLeavesTheDialogueThere) {
  start_velmix({"-", "out"});
  ASSERT_TRUE(wait_for_rows({row(FIRST)})) << shown();
  type("pw\r");
  ASSERT_TRUE(wait_for_rows({row(FIRST), row(SECOND)})) << shown();
  type("pw\r");
  kill(console.session.pid, SIGINT);
  auto result = support::finish(console);
  EXPECT_EQ(result.status, ENDED_BY_EVENT);
  EXPECT_EQ(support::rows_of(console.shown), screen_of({row(FIRST), row(SECOND)})) << shown();
  EXPECT_TRUE(same_terminal_settings());
}

// --- Ended at the prompt

enum class ending { ctrl_c, interrupt, terminate, hang_up };

struct prompt_ending {
  ending how;
  bool output_exists;  // else the run makes it
};

std::string name_of(ending how) {
  switch (how) {
    case ending::ctrl_c: return "CtrlC";
    case ending::interrupt: return "KillInt";
    case ending::terminate: return "KillTerm";
    case ending::hang_up: return "KillHup";
  }
  return "";
}

void PrintTo(const prompt_ending& c, std::ostream* out) {
  *out << name_of(c.how) << (c.output_exists ? ", existing output" : ", new output");
}

class WineConsoleEndedAtThePrompt : public WineConsole,
                                    public ::testing::WithParamInterface<prompt_ending> {};

// Ctrl-C typed, and kill -INT, which wine turns into the console's Ctrl-C
// event, end the run with the status of an interrupted program; kill -TERM
// and -HUP end it at once. Whichever, the keys typed so far are not shown,
// the terminal's settings are as before, and an output that nothing was
// written to yet is as it was: an existing one keeps its bytes, a new one
// stays empty.
TEST_P(WineConsoleEndedAtThePrompt, LeavesTheTerminalAndTheOutputAsTheyWere) {
  const prompt_ending& c = GetParam();
  if (c.output_exists) write_file(dir.path("out"), "precious");
  start_velmix({"in", "out"});
  ASSERT_TRUE(wait_for_rows({row(FIRST)})) << shown();
  // An entry first: once the second prompt shows, the console's host has
  // taken the keys, and the terminal cannot echo them after the run.
  type("half\r");
  ASSERT_TRUE(wait_for_rows({row(FIRST), row(SECOND)})) << shown();
  switch (c.how) {
    case ending::ctrl_c: type("\x03"); break;
    case ending::interrupt: kill(console.session.pid, SIGINT); break;
    case ending::terminate: kill(console.session.pid, SIGTERM); break;
    case ending::hang_up: kill(console.session.pid, SIGHUP); break;
  }
  auto result = support::finish(console);
  switch (c.how) {
    case ending::ctrl_c:
    case ending::interrupt: EXPECT_EQ(result.status, ENDED_BY_EVENT); break;
    case ending::terminate: EXPECT_EQ(result.signal, SIGTERM); break;
    case ending::hang_up: EXPECT_EQ(result.signal, SIGHUP); break;
  }
  EXPECT_EQ(support::rows_of(console.shown), screen_of({row(FIRST), row(SECOND)})) << shown();
  EXPECT_TRUE(same_terminal_settings());
  EXPECT_EQ(encoded(), c.output_exists ? "precious" : "");
}

INSTANTIATE_TEST_SUITE_P(Endings, WineConsoleEndedAtThePrompt,
                         ::testing::ValuesIn(std::vector<prompt_ending>{{ending::ctrl_c, true},
                                                                        {ending::ctrl_c, false},
                                                                        {ending::interrupt, true},
                                                                        {ending::interrupt, false},
                                                                        {ending::terminate, true},
                                                                        {ending::terminate, false},
                                                                        {ending::hang_up, true},
                                                                        {ending::hang_up, false}}),
                         [](const ::testing::TestParamInfo<prompt_ending>& info) {
                           return name_of(info.param.how) +
                                  (info.param.output_exists ? "_ExistingOutput" : "_NewOutput");
                         });

// --- The help page on a console of its own

struct page_case {
  std::string name;
  std::vector<std::string> args;
  std::string key;
  int status;
};

void PrintTo(const page_case& c, std::ostream* out) { *out << c.name; }

class WineConsolePage : public WineConsole, public ::testing::WithParamInterface<page_case> {};

// The page fills the console row for row as the fixture, the cursor at the
// end of its last row, and a key without a character of its own dismisses
// it: the screen is cleared.
TEST_P(WineConsolePage, FillsTheScreenUntilAKey) {
  const page_case& c = GetParam();
  start_velmix(c.args);
  ASSERT_TRUE(wait_for_rows(page_rows())) << shown();
  EXPECT_EQ(console.shown.row, support::SCREEN_ROWS - 1);
  EXPECT_EQ(console.shown.column, 78);
  type(c.key);
  auto result = support::finish(console);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(support::rows_of(console.shown), screen_of({})) << shown();
  EXPECT_TRUE(same_terminal_settings());
}

INSTANTIATE_TEST_SUITE_P(Keys, WineConsolePage,
                         ::testing::Values(page_case{"Up", {}, "\033[A", 1},
                                           page_case{"Escape", {"--help"}, "\033", 0}),
                         [](const ::testing::TestParamInfo<page_case>& info) {
                           return info.param.name;
                         });

// --- In cmd, whose console outlives the run

// A normal end after a mismatch: both prompts again, nothing typed shown,
// and the console's settings as before the run; after cmd, the terminal's.
TEST_F(WineConsole, MismatchInCmdAsksAgainAndLeavesTheConsoleAsItWas) {
  ASSERT_NO_FATAL_FAILURE(start_cmd());
  std::string state = console_state();
  ASSERT_EQ(state.rfind("[console: ", 0), 0u) << shown();
  const std::string line = "velmix.exe in out & echo status !errorlevel! & console_state";
  command(line);
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST)})) << shown();
  type("secret\r");
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST), row(SECOND)})) << shown();
  type("Secret\r");
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST), row(SECOND), row(MISMATCH), row(FIRST)}))
      << shown();
  type("again\r");
  type("again\r");
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST), row(SECOND), row(MISMATCH), row(FIRST),
                                         row(SECOND), "status 0", state, "", prompt}))
      << shown();
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "again", OFFSET));
  command("exit");
  EXPECT_EQ(support::finish(console).status, 0);
  EXPECT_TRUE(same_terminal_settings());
}

// A run ended from outside at the prompt, by kill -INT of its own process
// (the console's Ctrl-C event for it alone), puts the console's settings
// back before it ends, and leaves an existing output as it was. Wine then
// gives cmd no more keys (the console's input stays with the read that was
// ended, as it does for any program), so the terminal is not looked at
// after.
TEST_F(WineConsole, EndedFromOutsideInCmdPutsTheConsoleBack) {
  write_file(dir.path("out"), "precious");
  ASSERT_NO_FATAL_FAILURE(start_cmd());
  std::string state = console_state();
  ASSERT_EQ(state.rfind("[console: ", 0), 0u) << shown();
  const std::string line = "velmix.exe in out & echo status !errorlevel! & console_state";
  command(line);
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST)})) << shown();
  type("half\r");
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST), row(SECOND)})) << shown();
  pid_t run = support::process_on_console(console, "velmix.exe in out");
  ASSERT_GT(run, 0);
  ASSERT_EQ(kill(run, SIGINT), 0);
  ASSERT_TRUE(wait_for_rows_after(
      line, {row(FIRST), row(SECOND), "status " + ENDED_BY_EVENT_IN_CMD, state, "", prompt}))
      << shown();
  EXPECT_EQ(encoded(), "precious");
}

// The page in cmd: row for row as the fixture, dismissed by a key held until
// it repeated. The repeats are not left for cmd, whose next command line
// holds only what is typed after, and the console's settings are as before.
TEST_F(WineConsole, HelpPageInCmdLeavesNoKeyForTheShell) {
  ASSERT_NO_FATAL_FAILURE(start_cmd());
  std::string state = console_state();
  ASSERT_EQ(state.rfind("[console: ", 0), 0u) << shown();
  command("velmix.exe & console_state");
  ASSERT_TRUE(wait_for_rows(page_rows())) << shown();
  type("xxx");
  // Cleared, the page leaves the console's settings at the top.
  ASSERT_TRUE(wait_for_rows({state, "", prompt})) << shown();
  command("echo after");
  ASSERT_TRUE(wait_for_rows({state, "", prompt + "echo after", "after", "", prompt})) << shown();
  command("exit");
  EXPECT_EQ(support::finish(console).status, 0);
  EXPECT_TRUE(same_terminal_settings());
}

// Through cmd's `<` the console is cmd's, which reads the terminal: with
// the data on standard input the password is asked there, unshown.
TEST_F(WineConsole, DataThroughCmdsRedirectionAsksOnTheConsole) {
  ASSERT_NO_FATAL_FAILURE(start_cmd());
  const std::string line = "velmix.exe - out < in & echo status !errorlevel!";
  command(line);
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST)})) << shown();
  type("from cmd\r");
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST), row(SECOND)})) << shown();
  type("from cmd\r");
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST), row(SECOND), "status 0", "", prompt}))
      << shown();
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "from cmd", OFFSET));
  command("exit");
  EXPECT_EQ(support::finish(console).status, 0);
  EXPECT_TRUE(same_terminal_settings());
}

// In code page 65001 the console gives a character past U+FFFF as two key
// events, its UTF-16 halves: the pair is one character, its four bytes of
// UTF-8 in the password as a UTF-8 terminal gives them on Linux, and
// Backspace takes back the whole of it.
TEST_F(WineConsole, CharacterPastU_FFFFInCodePage65001IsOneCharacter) {
  const std::string grin = "\xf0\x9f\x98\x80";  // U+1F600
  // The first and the last past U+FFFF: their halves at the ends of their
  // ranges (D800 DC00, DBFF DFFF); and U+D7FF, the last character before
  // the halves, which is no half.
  const std::string ends = "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\xed\x9f\xbf";
  ASSERT_NO_FATAL_FAILURE(start_cmd());
  command("chcp 65001");
  const std::string line = "velmix.exe in out & echo status !errorlevel!";
  command(line);
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST)})) << shown();
  type("a" + grin + ends + "b\r");
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST), row(SECOND)})) << shown();
  type("a" + grin + ends + grin + "\bb\r");
  ASSERT_TRUE(wait_for_rows_after(line, {row(FIRST), row(SECOND), "status 0", "", prompt}))
      << shown();
  EXPECT_SAME_BYTES(encoded(), expected_xor(input, "a" + grin + ends + "b", OFFSET));
  command("exit");
  EXPECT_EQ(support::finish(console).status, 0);
  EXPECT_TRUE(same_terminal_settings());
}

// Two dialogues on one console: the second, started while the first asks,
// says once that it waits, and asks when the first is done; the keys typed
// meanwhile are all the first's. Each output has its own password, and the
// console's settings are as before both: a mode of the console's own (Ctrl-C
// read as a key), which only the mode saved before the first gives back.
TEST_F(WineConsole, TwoDialoguesInCmdTakeTurns) {
  ASSERT_NO_FATAL_FAILURE(start_cmd());
  std::string state = console_state("--ctrl-c-as-key");
  ASSERT_EQ(state.rfind("[console: ", 0), 0u) << shown();
  const std::string first = "start /b velmix.exe in oa";
  command(first);
  // cmd asks for its next command as the first dialogue asks.
  ASSERT_TRUE(wait_for_rows_after(first, {"", prompt + row(FIRST)})) << shown();
  // Unshown, as the first dialogue holds the console; cmd takes the line
  // and waits for the run.
  command("velmix.exe in ob");
  ASSERT_TRUE(wait_for_rows_after(first, {"", prompt + row(FIRST), row(WAITING_FOR_CONSOLE)}))
      << shown();
  type("aa\raa\r");
  ASSERT_TRUE(wait_for_rows_after(
      first, {"", prompt + row(FIRST), row(WAITING_FOR_CONSOLE), row(SECOND), row(FIRST)}))
      << shown();
  type("bb\rbb\r");
  ASSERT_TRUE(wait_for_rows_after(first, {"", prompt + row(FIRST), row(WAITING_FOR_CONSOLE),
                                          row(SECOND), row(FIRST), row(SECOND), "", prompt}))
      << shown();
  EXPECT_EQ(console_state(), state) << shown();
  EXPECT_SAME_BYTES(encoded("oa"), expected_xor(input, "aa", OFFSET));
  EXPECT_SAME_BYTES(encoded("ob"), expected_xor(input, "bb", OFFSET));
  command("exit");
  EXPECT_EQ(support::finish(console).status, 0);
  EXPECT_TRUE(same_terminal_settings());
}

// The first of two dialogues killed outright: the second, which waited,
// asks, and does not take the held mode the first left on for the
// console's own. (Wine then gives it no keys: the console's input stays
// with the killed one's read. It is ended from outside, which puts back the
// mode it saved.)
TEST_F(WineConsole, DialogueWaitedForKilledOutrightInCmd) {
  ASSERT_NO_FATAL_FAILURE(start_cmd());
  std::string state = console_state();
  ASSERT_EQ(state.rfind("[console: ", 0), 0u) << shown();
  const std::string first = "start /b velmix.exe in oa";
  command(first);
  ASSERT_TRUE(wait_for_rows_after(first, {"", prompt + row(FIRST)})) << shown();
  command("velmix.exe in ob & echo status !errorlevel! & console_state");
  ASSERT_TRUE(wait_for_rows_after(first, {"", prompt + row(FIRST), row(WAITING_FOR_CONSOLE)}))
      << shown();
  pid_t holder = support::process_on_console(console, "velmix.exe in oa");
  ASSERT_GT(holder, 0);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  ASSERT_TRUE(
      wait_for_rows_after(first, {"", prompt + row(FIRST), row(WAITING_FOR_CONSOLE), row(FIRST)}))
      << shown();
  pid_t waiter = support::process_on_console(console, "velmix.exe in ob");
  ASSERT_GT(waiter, 0);
  ASSERT_EQ(kill(waiter, SIGINT), 0);
  ASSERT_TRUE(
      wait_for_rows_after(first, {"", prompt + row(FIRST), row(WAITING_FOR_CONSOLE), row(FIRST),
                                  "status " + ENDED_BY_EVENT_IN_CMD, state, "", prompt}))
      << shown();
}

// The same, with the killed dialogue's turn found abandoned by one that did
// not wait: a third process (console_state --keep-turn) keeps the turn's
// lock open, so that it outlives the killed holder, and the next dialogue,
// started after the kill (console_state --pause first), takes it at once.
// It is a turn after another all the same: the killed one's held mode,
// still on, is not taken for the console's own, and the console's settings
// come back as they were before both.
TEST_F(WineConsole, TurnAbandonedByADialogueKilledOutrightInCmd) {
  ASSERT_NO_FATAL_FAILURE(start_cmd());
  std::string state = console_state();
  ASSERT_EQ(state.rfind("[console: ", 0), 0u) << shown();
  const std::string keeper = "start /b console_state --keep-turn";
  command(keeper);
  // Said on the row of cmd's next prompt, which an empty command shows again.
  ASSERT_TRUE(support::wait_for_screen(console, [&](const std::vector<std::string>& rows) {
    return std::find(rows.begin(), rows.end(), prompt + "[turn kept]") != rows.end();
  })) << shown();
  command("");
  const std::string first = "start /b velmix.exe in oa";
  command(first);
  ASSERT_TRUE(wait_for_rows_after(first, {"", prompt + row(FIRST)})) << shown();
  // Unshown, as the first dialogue holds the console; cmd takes the line.
  command(
      "console_state --pause 3000 & velmix.exe in ob & echo status !errorlevel! & console_state");
  pid_t holder = support::process_on_console(console, "velmix.exe in oa");
  ASSERT_GT(holder, 0);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  ASSERT_TRUE(wait_for_rows_after(first, {"", prompt + row(FIRST), row(FIRST)})) << shown();
  pid_t waiter = support::process_on_console(console, "velmix.exe in ob");
  ASSERT_GT(waiter, 0);
  ASSERT_EQ(kill(waiter, SIGINT), 0);
  ASSERT_TRUE(wait_for_rows_after(first, {"", prompt + row(FIRST), row(FIRST),
                                          "status " + ENDED_BY_EVENT_IN_CMD, state, "", prompt}))
      << shown();
}

// --- A long run's progress line

// A run made long by its output, a FIFO the test reads 32 KiB of at each
// look at the screen, about every 20 ms.
class WineConsoleProgress : public WineConsole {
 protected:
  void SetUp() override {
    input = support::random_bytes(std::size_t{3} * 1024 * 1024, 39);
    write_file(dir.path("in"), input);
    write_file(dir.path("key"), support::random_bytes(333, 40));
    ASSERT_EQ(mkfifo(dir.path("out").c_str(), 0600), 0);
    reader = open(dir.path("out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
  }
  void TearDown() override {
    if (reader >= 0) close(reader);
    WineConsole::TearDown();
  }
  // Reads the output at its pace until `enough` holds for the screen, noting
  // each row that shows a line; false on timeout.
  bool read_slowly(const std::function<bool(const std::vector<std::string>&)>& enough) {
    return support::wait_for_screen(console, [&](const std::vector<std::string>& rows) {
      static const std::regex line(
          R"([0-9.]+ (KiB|MiB) of 3\.0 MiB, [0-9]+%, [0-9.]+ (KiB|MiB)/s, [0-9]+:[0-5][0-9] left)");
      for (const std::string& each : rows)
        if (std::regex_match(each, line) && (lines.empty() || lines.back() != each))
          lines.push_back(each);
      char buffer[std::size_t{32} * 1024];
      ssize_t count = reader < 0 ? -1 : read(reader, buffer, sizeof buffer);
      if (count > 0) read_back.append(buffer, static_cast<std::size_t>(count));
      if (count == 0 && !read_back.empty()) ended = true;
      return enough(rows);
    });
  }

  int reader = -1;
  std::string read_back;
  std::vector<std::string> lines;
  bool ended = false;
};

// The line shows and changes, and the console is blank again at the end.
TEST_F(WineConsoleProgress, ShowsChangesAndLeavesNoTrace) {
  start_velmix({"in", "out", "key"});
  ASSERT_TRUE(read_slowly([&](const std::vector<std::string>&) { return ended; })) << shown();
  auto result = support::finish(console);
  EXPECT_EQ(result.status, 0);
  EXPECT_GE(lines.size(), 2u) << shown();
  EXPECT_EQ(support::rows_of(console.shown), screen_of({})) << shown();
  EXPECT_SAME_BYTES(read_back, expected_xor(input, support::random_bytes(333, 40), OFFSET));
}

// Once a line shows, the key file changes (it is longer than a block, and
// read at its offset): the run fails at the input's end, and the message
// alone is left on the console.
TEST_F(WineConsoleProgress, ClearedBeforeALateFailuresMessage) {
  write_file(dir.path("key"), support::random_bytes(9000, 41));
  start_velmix({"in", "out", "key"});
  ASSERT_TRUE(read_slowly([&](const std::vector<std::string>&) { return !lines.empty(); }))
      << shown();
  write_file(dir.path("key"), support::random_bytes(9001, 41));
  ASSERT_TRUE(read_slowly([&](const std::vector<std::string>&) { return ended; })) << shown();
  auto result = support::finish(console);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(support::rows_of(console.shown), screen_of({"Could not read key"})) << shown();
}

// The console's Ctrl-C event (kill -INT) once a line shows: the line is
// cleared as the run ends.
TEST_F(WineConsoleProgress, ClearedWhenAnEventEndsTheRun) {
  start_velmix({"in", "out", "key"});
  ASSERT_TRUE(read_slowly([&](const std::vector<std::string>&) { return !lines.empty(); }))
      << shown();
  pid_t run = support::process_on_console(console, "velmix.exe in out key");
  ASSERT_GT(run, 0);
  ASSERT_EQ(kill(run, SIGINT), 0);
  auto result = support::finish(console);
  EXPECT_EQ(result.status, ENDED_BY_EVENT);
  EXPECT_EQ(support::rows_of(console.shown), screen_of({})) << shown();
}

// In cmd, standard error into a file: nothing there, and nothing on the
// console but the command and the prompt after it.
TEST_F(WineConsoleProgress, NoneWhenStandardErrorIsAFile) {
  ASSERT_NO_FATAL_FAILURE(start_cmd());
  const std::string line = "velmix.exe in out key 2>err";
  command(line);
  ASSERT_TRUE(read_slowly([&](const std::vector<std::string>&) {
    return ended && rows_after(line) == std::vector<std::string>{"", prompt};
  })) << shown();
  EXPECT_TRUE(lines.empty()) << shown();
  EXPECT_EQ(read_file(dir.path("err")), "");
}

}  // namespace
