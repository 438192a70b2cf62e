// The Windows side's own helpers, by concern and file: files
// (support_files_windows.cpp), the program started and ended while the test
// acts (support_run_windows.cpp), named pipes
// (support_named_pipes_windows.cpp) and runs through a shell
// (support_shell_windows.cpp).
#pragma once

#include <string>
#include <vector>

#include "support.hpp"

namespace support {

// --- Files

// `name` in the test programs' folder, wherever the test is run from.
std::string beside_tests(const std::string& name);
// Whether two names are one file: the same volume and file index.
bool same_file_index(const std::string& a, const std::string& b);

// --- The program started and ended while the test acts

// A run that goes on while the test acts: standard input at its end,
// standard output into a file of the test's.
struct started_run {
  void* process = nullptr;
};
started_run start_run(const std::vector<std::string>& args, const run_options& options = {});
// Waits for the run's end, `timeout_ms` at most (status -2 then, and the
// run is ended).
run_result wait_for_run(started_run& run, int timeout_ms = 10000);
// Ends the run at once, as Task Manager or a kill -KILL does: nothing in
// it runs any more, not even a handler.
void kill_run(started_run& run);

// --- Named pipes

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

// --- Runs through a shell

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
// The Unix name of the Windows `name`, as wine maps its drives; empty
// outside wine.
std::string unix_name(const std::wstring& name);
run_result run_in_unix_shell(const std::string& command, const std::string& cwd);

}  // namespace support
