// The POSIX side's own helpers, by concern and file: descriptors
// (support_files_posix.cpp), signals (support_signals.cpp), the program run
// as a child (support_run_posix.cpp), another user (support_other_user.cpp),
// pseudo-terminals (support_pty.cpp), the job-control shell
// (support_job_shell.cpp) and runs through /bin/sh (support_shell_posix.cpp).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "support.hpp"

namespace support {

// --- Descriptors

// Everything `descriptor` gives until its end (or a failed read); it stays
// open.
std::string read_to_end(int descriptor);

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
// Reads until `text` has appeared in the screen bytes; false on timeout.
bool wait_for_text(pty_session& session, const std::string& text, int timeout_ms = 5000);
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

}  // namespace support
