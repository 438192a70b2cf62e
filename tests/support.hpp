// Helpers for tests that work on real files and run the built program, on
// both sides, by concern and file: the program's texts (here), bytes
// (support_bytes.cpp), files and folders (support_files.cpp and each side's
// support_files_*.cpp), the program run (each side's support_run_*.cpp) and
// a test in a folder of its own (support_in_folder.cpp). Each side's own helpers
// are in its header, included at the end: support_posix.hpp and
// support_windows.hpp.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace support {

// --- The program's texts

// The program's constants and texts, as every test expects them, odd
// spellings included: no test writes one of its own.
namespace texts {
constexpr unsigned char OFFSET = 0x5A;  // KEY_OFFSET, as encoded files depend on it
constexpr std::size_t BLOCK = 8192;     // the bytes read and written at a time
inline const std::string FIRST = "Enter Pass Word (and remember it for decoding later.):\n";
inline const std::string SECOND = "Enter Pass Word Again for Verification:\n";
inline const std::string MISMATCH = "PASSWORD VERIFICAITON FAILURE, TRY AGAIN.\n";
inline const std::string SAME_NAME =
    "You can not use the same name for the input and output file!\a\n";
inline const std::string SAME_KEY =
    "You can not use the same file for the output and key file!\a\n";
inline const std::string SAME_PIPE =
    "You can not use the same pipe for the input and key file!\a\n";
// The program's message for a failed ACTION on NAME.
inline std::string could_not(const std::string& action, const std::string& name) {
  return "Could not " + action + " " + name + "\n \a";
}
// The line of a dialogue that waits for process `holder` to give the
// terminal `name` back.
inline std::string waiting_for(const std::string& name, long holder) {
  return "Waiting for the terminal " + name + ", held by process " + std::to_string(holder) + ".\n";
}
// The same for a holder the waiter cannot name: one outside its PID
// namespace.
inline std::string waiting_for_another_process(const std::string& name) {
  return "Waiting for the terminal " + name + ", held by another process.\n";
}
// The same on the Windows console, where a named lock tells nothing of its
// holder.
inline const std::string WAITING_FOR_CONSOLE =
    "Waiting for the console, held by another process.\n";
// The names the messages give to what has no name of its own.
inline const std::string THE_PASSWORD = "the password";
inline const std::string THE_TERMINAL = "the terminal";
inline const std::string THE_STANDARD_STREAMS = "the standard streams";
inline const std::string THE_MEMORY = "the memory";
inline const std::string THE_COMMAND_LINE = "the command line";
inline const std::string STANDARD_INPUT = "standard input";
inline const std::string STANDARD_OUTPUT = "standard output";
inline const std::string VERSION_LINE = std::string("velmix ") + VELMIX_VERSION + "\n";
// The help page's own rows are in tests/fixtures; this one names the version.
inline const std::string VERSION_ON_PAGE = std::string("VELMIX version ") + VELMIX_VERSION;
// What the help page's terminal rendering starts and ends with.
inline const std::string CLEAR_SCREEN = "\033[H\033[2J";
}  // namespace texts

using texts::could_not;

// --- Bytes

// Deterministic bytes of every value.
std::string random_bytes(std::size_t size, unsigned seed);

// input[p] XOR ((key[p mod len] + offset) mod 256), key byte 0 for an empty key.
std::string expected_xor(const std::string& input, const std::string& key, unsigned char offset);

// Whether `a` and `b` hold the same bytes; if not, the message gives the
// first offset where they differ and the bytes around it in each. Through
// EXPECT_SAME_BYTES(a, b) and ASSERT_SAME_BYTES(a, b).
testing::AssertionResult same_bytes(const char* a_expression, const char* b_expression,
                                    const std::string& a, const std::string& b);
#define EXPECT_SAME_BYTES(a, b) EXPECT_PRED_FORMAT2(::support::same_bytes, a, b)
#define ASSERT_SAME_BYTES(a, b) ASSERT_PRED_FORMAT2(::support::same_bytes, a, b)

// Up to 64 bytes as they are; longer ones by their length and a hash, so
// that a failed comparison stays readable.
std::string shown_bytes(const std::string& bytes);

// The frame characters of the help page's UTF-8 fixture as the code page
// 437 bytes the program writes; every other byte as it is.
std::string frame_in_cp437(const std::string& utf8_page);

// --- Files and folders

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

// The fixture file `name` (tests/fixtures), wherever the test is run from.
std::string fixture_path(const std::string& name);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
// The size of the file `path` names, or -1; and a wait until it is `size`,
// false on timeout.
long long size_of(const std::string& path);
bool wait_for_size(const std::string& path, long long size, int timeout_ms = 5000);

// Every entry of `folder` (not below it): a regular file's shown_bytes,
// "-> " and the target of a symlink, "fifo", "folder" or "other" for the
// rest.
std::map<std::string, std::string> folder_snapshot(const std::string& folder);

// Return whether they made the folder, or the second name of the file.
bool make_folder(const std::string& path);
bool make_hard_link(const std::string& existing, const std::string& new_name);

// --- The program run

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
  long open_files_limit = -1;           // RLIMIT_NOFILE, if not -1, set right before the exec
  std::vector<int> ignored_signals;     // set to SIG_IGN, as nohup does
  std::vector<int> closed_descriptors;  // closed right before the exec
  bool append_stdout = false;           // standard output as `>> f`
  std::string stderr_path;              // standard error into this file, as `2> f`
  std::string stdin_path;               // standard input from this file, as `< f`
  bool without_terminal = false;        // in a session of its own, as under setsid
  bool core_files_allowed = false;      // RLIMIT_CORE unlimited instead of 0
  long memory_lock_limit = -1;          // RLIMIT_MEMLOCK in bytes, for root too, if not -1
  std::string fd3_path;                 // descriptor 3 into this file, as `3> f`
  // The first process of a PID namespace of its own, as a container's
  // entrypoint or under `unshare -pf`: a process in between (the pid the
  // test gets) passes the ending signals on to it and ends as it ends. Needs
  // the right to make one (pid_namespace_refusal).
  bool first_of_pid_namespace = false;
  // Run as this user, in the group of the same number, if not -1; it opens
  // the files named here.
  int user = -1;
  std::string program;  // the program to run, if not the built one
#endif
};

struct run_result {
  int status = -1;  // exit status, or -1 if ended by a signal
  int signal = 0;   // the signal that ended it, or 0
  std::string output;
};

// Runs the built program with `args` (without the program name).
run_result run_velmix(const std::vector<std::string>& args, const run_options& options = {});

// --- A test in a folder of its own

// A test in a fresh folder that holds "in", 20000 random bytes, and "key",
// 333 of them, from the seeds given; the program runs there.
class in_folder : public ::testing::Test {
 protected:
  in_folder(unsigned input_seed, unsigned key_seed);
  void SetUp() override;
  std::string path(const std::string& name) const { return dir.path(name); }
  // `options`, with the folder as the one to run in.
  run_options here(run_options options = {}) const;
  run_result velmix(const std::vector<std::string>& args, const run_options& options = {}) const;

  temp_dir dir;
  std::string input, key;
};

}  // namespace support

#ifdef _WIN32
#include "support_windows.hpp"
#else
#include "support_posix.hpp"
#endif
