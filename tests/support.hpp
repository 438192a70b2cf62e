// Helpers for tests that work on real files and run the built program. The
// first part is for both sides (support_common.cpp, and support.cpp or
// support_windows.cpp); the rest is each side's own.
#pragma once

#ifndef _WIN32
#include <sys/types.h>
#include <termios.h>
#endif

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace support {

// The program's key offset and texts, as every test expects them, odd
// spellings included.
namespace texts {
constexpr unsigned char OFFSET = 0x5A;
inline const std::string FIRST = "Enter Pass Word (and remember it for decoding later.):\n";
inline const std::string SECOND = "Enter Pass Word Again for Verification:\n";
inline const std::string MISMATCH = "PASSWORD VERIFICAITON FAILURE, TRY AGAIN.\n";
inline const std::string SAME_NAME =
    "You can not use the same name for the input and output file!\a\n";
inline const std::string SAME_KEY =
    "You can not use the same file for the output and key file!\a\n";
inline const std::string SAME_PIPE =
    "You can not use the same pipe for the input and key file!\a\n";
}  // namespace texts

// A fresh folder, removed with everything in it at the end of the test.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string path(const std::string& name) const { return root + "/" + name; }
  const std::string& root_path() const { return root; }

 private:
  std::string root;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// Deterministic bytes of every value.
std::string random_bytes(std::size_t size, unsigned seed);

// input[p] XOR ((key[p mod len] + offset) mod 256), key byte 0 for an empty key.
// The program's message for a failed ACTION on NAME.
std::string could_not(const std::string& action, const std::string& name);

std::string expected_xor(const std::string& input, const std::string& key, unsigned char offset);

// Up to 64 bytes as they are; longer ones by their length and a hash, so
// that a failed comparison stays readable.
std::string shown_bytes(const std::string& bytes);

// Every entry of `folder` (not below it): a regular file's shown_bytes,
// "-> " and the target of a symlink, "fifo", "folder" or "other" for the
// rest.
std::map<std::string, std::string> folder_snapshot(const std::string& folder);

// Return whether they made the folder, or the second name of the file.
bool make_folder(const std::string& path);
bool make_hard_link(const std::string& existing, const std::string& new_name);

// A child starts as a shell starts a command: every signal at its default
// action and none blocked, no core files, and then what is set here.
struct run_options {
  std::string input;        // fed to standard input through a pipe
  std::string cwd;          // folder to run in, if not empty
  std::string stdout_path;  // standard output into this file, as `> f`
#ifndef _WIN32
  std::vector<std::string> env;  // extra NAME=VALUE settings
  int umask_value = 022;
  long file_size_limit = -1;            // RLIMIT_FSIZE in bytes, if not -1
  std::vector<int> ignored_signals;     // set to SIG_IGN, as nohup does
  std::vector<int> closed_descriptors;  // closed right before the exec
  bool append_stdout = false;           // standard output as `>> f`
  std::string stderr_path;              // standard error into this file, as `2> f`
  std::string stdin_path;               // standard input from this file, as `< f`
  bool without_terminal = false;        // in a session of its own, as under setsid
  bool core_files_allowed = false;      // RLIMIT_CORE unlimited instead of 0
#endif
};

struct run_result {
  int status = -1;  // exit status, or -1 if ended by a signal
  int signal = 0;   // the signal that ended it, or 0
  std::string output;
};

// Runs the built program with `args` (without the program name).
run_result run_velmix(const std::vector<std::string>& args, const run_options& options = {});

#ifdef _WIN32

// `name` in the test programs' folder, and the fixture file `name`,
// wherever the test is run from.
std::string beside_tests(const std::string& name);
std::string fixture_path(const std::string& name);

// A run that goes on while the test acts: standard input at its end,
// standard output into a file of the test's.
struct started_run {
  void* process = nullptr;
};
started_run start_velmix(const std::vector<std::string>& args, const run_options& options = {});
// Waits for the run's end, `timeout_ms` at most (status -2 then, and the
// run is ended).
run_result wait_for(started_run& run, int timeout_ms = 10000);
// Ends the run at once, as Task Manager or a kill -KILL does: nothing in
// it runs any more, not even a handler.
void kill_run(started_run& run);

// A named pipe of the test's, \\.\pipe\velmix-test-..., that one client
// may open; the test is its server.
struct named_pipe {
  void* end = nullptr;
  std::string name;
};
named_pipe make_named_pipe();
// Waits until the client has opened it; false on timeout.
bool wait_for_client(named_pipe& pipe, int timeout_ms = 10000);
bool write_to(named_pipe& pipe, const std::string& bytes);
void close_pipe(named_pipe& pipe);

// A command line run by a shell in `cwd`, with the shell's own
// redirections, `velmix` in it being the built program. The result holds
// its status and, together, its standard output and error where the
// command leaves them to the test; standard input is empty unless
// redirected.
// By cmd /c; the command starts with `velmix`.
run_result run_in_cmd(const std::string& command, const std::string& cwd);
// By the Unix /bin/sh that wine starts beside Windows programs (which
// unix_shell_available tells), `velmix` running through tools/wine-run: the
// program's standard handles are then the ones wine makes from the shell's
// descriptors. Each run of `velmix` is ended after 20 s, and the files the
// command writes are kept to 1 MiB. Status -2 when the shell has not ended
// after 40 s.
bool unix_shell_available();
run_result run_in_unix_shell(const std::string& command, const std::string& cwd);

long long size_of(const std::string& path);
// Whether two names are one file: the same volume and file index.
bool same_file_index(const std::string& a, const std::string& b);

#else

// The signals whose default action ends a process and that a program can
// catch, faults included.
const std::vector<int>& ending_signals();
// "TERM" for SIGTERM: a test name.
std::string signal_name(int signal_number);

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

// Starts the program without waiting; its standard output is discarded.
pid_t start_velmix(const std::vector<std::string>& args, const run_options& options = {});
// Waits for `pid`; fills status and signal. With a timeout, a run still
// going after `timeout_ms` is killed and gets status -2.
run_result wait_for(pid_t pid, int timeout_ms = -1);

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
// Reads until `text` has appeared in the screen bytes; false on timeout.
bool wait_for_text(pty_session& session, const std::string& text, int timeout_ms = 5000);
void send_keys(pty_session& session, const std::string& keys);
// Waits for the program to end, collecting what it writes meanwhile.
run_result finish(pty_session& session, int timeout_ms = 5000);
void close_pty(pty_session& session);

// Text as a terminal shows it: each "\n" becomes "\r\n".
std::string on_screen(const std::string& text);

// Compares the flags and control characters of two terminal settings.
bool same_settings(const termios& a, const termios& b);

// Sets the disposition of a signal; a refusal ends the test process, whose
// children would otherwise not start as the test means.
void set_signal(int signal_number, void (*handler)(int));
termios settings_of(int terminal);

// Starts the program with both standard input and output on `stream` (one
// socket, say).
pid_t start_velmix_on(int stream, const std::vector<std::string>& args,
                      const run_options& options = {});

// Runs the program with standard output on `output` and standard input at
// its end.
run_result run_velmix_to(int output, const std::vector<std::string>& args,
                         const run_options& options = {});

// Starts the program with the pseudo-terminal as its controlling terminal
// and standard input, but standard output on `output` (on the terminal too
// when `output` is -1).
pty_session start_in_pty_to(int output, const std::vector<std::string>& args,
                            const std::string& cwd, const std::vector<std::string>& env = {});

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

// Waits until the program has the terminal in its own mode again (echo and
// line editing off), as it must after a SIGCONT; false on timeout.
bool wait_for_held_mode(pty_session& session, int timeout_ms = 5000);

// The keys queued for the program to read, taken in by the terminal under
// the settings it had then; and a wait until there are at least `count`.
int queued_keys(const pty_session& session);
bool wait_for_queued_keys(pty_session& session, int count, int timeout_ms = 5000);

// The settings a shell puts back while its job is stopped: line editing,
// echo, signal keys and CR to NL on, and Ctrl-H as the erase key, as after
// `stty erase ^H` typed at the prompt.
termios shell_mode(const termios& settings);

// Runs `command` with /bin/sh in `cwd`, without a controlling terminal and
// with $VELMIX naming the built program; standard input is /dev/null.
run_result run_shell(const std::string& command, const std::string& cwd);

// Runs `command` with /bin/sh in a pseudo-terminal of 80 columns and 25
// rows, its controlling terminal, with $VELMIX naming the built program.
pty_session start_shell_in_pty(const std::string& command, const std::string& cwd);

#endif

}  // namespace support
