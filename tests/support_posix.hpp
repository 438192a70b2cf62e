// The POSIX side's own helpers, by concern and file: descriptors and mounts
// (support_files_posix.cpp), signals (support_signals.cpp), the program run
// as a child (support_run_posix.cpp), another user (support_other_user.cpp),
// pseudo-terminals (support_pty.cpp), the job-control shell
// (support_job_shell.cpp), runs through /bin/sh (support_shell_posix.cpp),
// the screen a terminal shows (support_screen.cpp) and wine's console in a
// pseudo-terminal (support_wine_console.cpp).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "support.hpp"

namespace support {

// --- Descriptors and mounts

// Everything `descriptor` gives until its end (or a failed read); it stays
// open.
std::string read_to_end(int descriptor);

// Changes byte `at` of the file at `path` in place, as `dd conv=notrunc`
// does, once the file system's clock has moved on from the file's last
// change, so that the change shows in its times; with `time_put_back`, then
// sets its time of last modification back as it was, as
// `touch -m -d @OLD` does. Returns false if a step failed.
bool rewrite_in_place(const std::string& path, off_t at, bool time_put_back);

// In a mount namespace of the caller's own (after unshare(CLONE_NEWNS)):
// the mount that holds `path` made private, with every mount below it, so
// that nothing mounted at or under `path` reaches the system's own mounts.
// That mount is the nearest folder at or above the absolute `path` that is
// a mount point: `/` is none in a chroot (pbuilder's, or a root bound from
// outside), where /dev may be one. False, with errno, when none is found
// (EINVAL) or the mount is refused.
bool keep_mount_private(std::string path);

// Runs `work` in a child process of the test's, where it may change what
// the test itself must keep (its namespaces, its mounts), and returns what
// `work` returned; `ended` says whether the child then exited with status 0,
// having said all of it.
std::string said_by_child(const std::function<std::string()>& work, bool& ended);

// --- Signals

// The signals whose default action ends a process and that a program can
// catch, faults included.
const std::vector<int>& ending_signals();
// "TERM" for SIGTERM: a test name.
std::string signal_name(int signal_number);

// Sets the disposition of a signal; a refusal ends the test process, whose
// children would otherwise not start as the test means.
void set_signal(int signal_number, void (*handler)(int));

// --- The program as a child of the test

// Why the test may not make a PID namespace (run_options'
// first_of_pid_namespace), or "" when it may.
std::string pid_namespace_refusal();

// Starts the program without waiting; its standard output is discarded.
pid_t start_velmix(const std::vector<std::string>& args, const run_options& options = {});
// Waits for `pid`; fills status and signal. With a timeout, a run still
// going after `timeout_ms` is killed and gets status -2.
run_result wait_for(pid_t pid, int timeout_ms = -1);

// Empty when a program started as the program is, with `descriptors`
// closed, finds them all closed, as a test of a closed stream needs; else
// why not, for the test to skip with. A library preloaded into every
// program may open a file before main runs, taking the lowest free
// descriptor: faketime's does, under reprotest.
std::string closed_descriptors_taken(const std::vector<int>& descriptors);

// Starts the program with both standard input and output on `stream` (one
// socket, say).
pid_t start_velmix_on(int stream, const std::vector<std::string>& args,
                      const run_options& options = {});

// Runs the program with standard output on `output` and standard input at
// its end.
run_result run_velmix_to(int output, const std::vector<std::string>& args,
                         const run_options& options = {});

// The program with standard input and output on pipes of the test's, for a
// test that types while it runs and acts on what it shows.
struct piped_run {
  pid_t pid = -1;
  int keys = -1;      // to its standard input
  int screen = -1;    // from its standard output
  std::string shown;  // every byte it has written so far
};

piped_run start_piped(const std::vector<std::string>& args, const run_options& options = {});
// Reads until `text` has appeared in what it wrote; false on timeout or at
// the end of its output.
bool wait_for_text(piped_run& run, const std::string& text, int timeout_ms = 5000);
// Ends its input, reads its output to the end and waits for it.
run_result finish(piped_run& run);
// Kills it if it still runs, and closes both pipes.
void close_piped(piped_run& run);

// --- Another user

// The unprivileged user a test runs the program as; its group has the same
// number.
constexpr uid_t NOBODY = 65534;

// In a child: becomes `user` in `group`, with no other group and no
// capability; false if refused.
bool become(uid_t user, gid_t group);

// Starts `sleep 30` with `variable` ("NAME=VALUE") as its whole environment,
// as `user` when that is not the test's own, and returns its process id once
// /proc/PID/environ shows the variable (or after 5 s): a file whose size
// says 0 and whose content ends when the process does.
pid_t start_with_environment(const std::string& variable, uid_t user = getuid());

// A fresh folder right under /tmp that every user may enter, holding a copy
// of the built program that every user may run, for a test that runs the
// program as another user: the build tree, and the TMPDIR that a temp_dir
// lies in, may be folders only their owner may enter (a home folder, one
// made by `mktemp -d`). Removed with everything in it at the end of the test.
class folder_for_other_users {
 public:
  folder_for_other_users();
  ~folder_for_other_users();
  folder_for_other_users(const folder_for_other_users&) = delete;
  folder_for_other_users& operator=(const folder_for_other_users&) = delete;
  std::string path(const std::string& name) const { return root + "/" + name; }
  const std::string& root_path() const { return root; }
  // The copy of the program.
  const std::string& program() const { return copy; }

 private:
  std::string root;
  std::string copy;
};

// --- Pseudo-terminals

// A new pseudo-terminal, its other end opened as no session's terminal.
bool open_pseudo_terminal(int& master, int& slave);

// The program in a pseudo-terminal of 80 columns and 25 rows.
struct pty_session {
  pid_t pid = -1;
  int master = -1;
  int slave = -1;      // kept open by the test to read the terminal settings
  std::string screen;  // every byte the program has written so far
  termios initial{};   // the terminal's settings before the program started
};

pty_session start_in_pty(const std::vector<std::string>& args, const std::string& cwd,
                         const std::vector<std::string>& env = {});
// Starts the program with the pseudo-terminal as its controlling terminal
// and standard input, but standard output on `output` (on the terminal too
// when `output` is -1).
pty_session start_in_pty_to(int output, const std::vector<std::string>& args,
                            const std::string& cwd, const std::vector<std::string>& env = {});
// The same, run as `options` say (cwd, env, first_of_pid_namespace; the
// standard streams are the terminal's).
pty_session start_in_pty_to(int output, const std::vector<std::string>& args,
                            const run_options& options);
// Reads until `text` has appeared in the screen bytes; false on timeout.
bool wait_for_text(pty_session& session, const std::string& text, int timeout_ms = 5000);
// Adds what the program has written so far to the screen bytes, waiting up
// to `timeout_ms` for the first of it.
void take_screen(pty_session& session, int timeout_ms);
void send_keys(pty_session& session, const std::string& keys);
// Waits until `prompt` is on the screen, then types `keys`; a failure of the
// test if it never comes.
void answer(pty_session& session, const std::string& prompt, const std::string& keys);
// Waits for the program to end, collecting what it writes meanwhile.
run_result finish(pty_session& session, int timeout_ms = 5000);
void close_pty(pty_session& session);

// Text as a terminal shows it: each "\n" becomes "\r\n".
std::string on_screen(const std::string& text);

// Compares the flags and control characters of two terminal settings.
bool same_settings(const termios& a, const termios& b);
termios settings_of(int terminal);

// Waits until the program has the terminal in its own mode again (echo and
// line editing off), as it must after a SIGCONT; false on timeout.
bool wait_for_held_mode(pty_session& session, int timeout_ms = 5000);

// The keys queued for the program to read, taken in by the terminal under
// the settings it had then; and a wait until there are at least `count`.
int queued_keys(const pty_session& session);
bool wait_for_queued_keys(pty_session& session, int count, int timeout_ms = 5000);

// --- The job-control shell

// The program as a job of a stand-in shell in a pseudo-terminal of 80
// columns and 25 rows. The shell leads the session and runs the program in a
// process group of its own: a session leader's own group would be orphaned,
// and the kernel throws away SIGTSTP, SIGTTIN and SIGTTOU sent to an orphaned
// group instead of stopping it.
struct job_options {
  std::vector<std::string> env;          // extra NAME=VALUE settings
  bool background = false;               // started as `velmix ... &`
  std::function<void(termios&)> adjust;  // changes the terminal's settings first
  std::string stdin_path;                // standard input from this file, not the terminal
  std::string stdout_path;               // standard output into this file
  std::vector<int> ignored_signals;      // set to SIG_IGN, as nohup does
  // The job's process is the one in between of run_options'
  // first_of_pid_namespace (as `unshare -pf velmix ...`): the program is its
  // child, in the job's process group.
  bool first_of_pid_namespace = false;
};

struct pty_job {
  pty_session session;  // session.pid is the program, a child of the shell
  pid_t shell = -1;
  int states = -1;  // the program's wait statuses, from the shell
  int orders = -1;  // to the shell
};

pty_job start_job_in_pty(const std::vector<std::string>& args, const std::string& cwd,
                         const job_options& options = {});
// The program's next change (stopped, continued, ended) as waitpid with
// WUNTRACED and WCONTINUED reports it; false on timeout. Collects the screen
// meanwhile.
bool next_job_state(pty_job& job, int& wait_status, int timeout_ms = 5000);
// As a shell's `fg`: gives the program's group the terminal and continues it.
void bring_to_foreground(const pty_job& job);
// As a shell once its job has stopped: takes the terminal for its own group
// and puts `settings` on it. Returns once done; false if the shell did not
// answer.
bool take_terminal_back(pty_job& job, const termios& settings);
// The child of `parent` (the first process of a job's PID namespace), or -1
// when there is none within `timeout_ms`.
pid_t child_of(pid_t parent, int timeout_ms = 5000);
// The processor time `pid` has used so far, in clock ticks, or -1.
long processor_ticks(pid_t pid);
// Waits for the program to end, collecting what it writes meanwhile.
run_result finish_job(pty_job& job, int timeout_ms = 5000);
void close_job(pty_job& job);

// The settings a shell puts back while its job is stopped: line editing,
// echo, signal keys and CR to NL on, and Ctrl-H as the erase key, as after
// `stty erase ^H` typed at the prompt.
termios shell_mode(const termios& settings);

// --- Runs through /bin/sh

// Runs `command` with /bin/sh in `cwd`, without a controlling terminal and
// with $VELMIX naming the built program; standard input is /dev/null.
run_result run_shell(const std::string& command, const std::string& cwd);

// Runs `command` with /bin/sh in a pseudo-terminal of 80 columns and 25
// rows, its controlling terminal, with $VELMIX naming the built program.
pty_session start_shell_in_pty(const std::string& command, const std::string& cwd);

// --- The screen a terminal shows

constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLUMNS = 80;

// What an 80-column, 25-row terminal shows of the bytes written to it:
// characters in UTF-8; carriage return, line feed (scrolling at the bottom
// row), backspace and tab; the cursor moved and text erased in the row or on
// the screen by control sequences, as wine's console host draws with them.
// Renditions (colours) and modes (the cursor hidden) draw nothing; any other
// sequence is noted in `unknown`, not drawn.
struct screen {
  screen();
  std::array<std::array<char32_t, SCREEN_COLUMNS>, SCREEN_ROWS> cells;
  // The cursor, from 0.
  int row = 0;
  int column = 0;
  bool wrap_pending = false;  // the last character went into the last column
  int saved_row = 0;
  int saved_column = 0;
  int bells = 0;
  std::string partial;  // a sequence or character that the bytes so far cut short
  std::vector<std::string> unknown;
};

void draw(screen& shown, const std::string& bytes);
// Each row in UTF-8, without the blanks at its end.
std::vector<std::string> rows_of(const screen& shown);
// The rows numbered, the cursor, and what was not drawn: for a failure's
// message.
std::string shown_rows(const screen& shown);

// --- Wine's console in a pseudo-terminal (in wine_console_test alone)

// A program of the Windows build the tests were configured with
// (VELMIX_WINDOWS_BUILD): "velmix.exe", "tests/console_state.exe".
std::string windows_program(const std::string& name);

// A Windows program under wine (tools/wine-run) in a pseudo-terminal of 80
// columns and 25 rows, its controlling terminal and standard streams: wine's
// console host then draws the console there and takes the keys typed.
struct wine_console {
  pty_session session;  // session.pid: wine, leading the terminal's session
  pid_t leader = -1;    // the same, kept after the run has ended
  screen shown;
  std::size_t drawn = 0;  // the bytes of session.screen drawn so far
};

// Where a program on wine's console reads its standard input from: the
// terminal, or `input_file`, opened (as a shell's `<` gives it) or through a
// pipe that the test fills with its bytes and closes (as `cat f |` does).
enum class console_input { terminal, file, pipe };

// Starts `command`, a Windows program and its arguments as `wine` takes
// them, in `cwd`, its standard input as `input` says. Wine's server and its
// own services are started first, away from any terminal, when they do not
// run yet.
wine_console start_on_wine_console(const std::vector<std::string>& command, const std::string& cwd,
                                   console_input input = console_input::terminal,
                                   const std::string& input_file = "");
// Draws what the console shows until `ready` holds for its rows; false on
// timeout.
bool wait_for_screen(wine_console& console,
                     const std::function<bool(const std::vector<std::string>&)>& ready,
                     int timeout_ms = 20000);
// Until one of the rows is `row`.
bool wait_for_row(wine_console& console, const std::string& row, int timeout_ms = 20000);
// Until the rows from the top are `rows` and the rest blank.
bool wait_for_rows(wine_console& console, const std::vector<std::string>& rows,
                   int timeout_ms = 20000);
// Types `keys` once the console's host has the terminal in its own mode,
// echo and line editing off: it takes that mode only after its first
// output, and keys typed before would be the terminal's. False when the
// mode never comes.
bool type_on_console(wine_console& console, const std::string& keys, int timeout_ms = 20000);
// Waits for wine to end, drawing what comes meanwhile; the status is the low
// byte of the Windows program's exit code, as wine ends with it. After
// `timeout_ms` it is killed: status -2.
run_result finish(wine_console& console, int timeout_ms = 20000);
// A process of the console's session that runs `program` (by the command
// line wine gives it, such as "velmix.exe in out"); -1 when none runs.
pid_t process_on_console(const wine_console& console, const std::string& program);
// Kills what still runs in the console's session, and closes the terminal.
void close_console(wine_console& console);

}  // namespace support
