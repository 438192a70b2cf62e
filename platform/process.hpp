// The process: start-up, and the end of a run by a signal.
#pragma once

namespace platform {

// Catches the signals that end a run (SIGHUP, SIGINT, SIGQUIT, SIGTERM and
// SIGPIPE): the terminal is put back, a guarded output is removed, and the
// process then ends as killed by that signal.
void catch_ending_signals();

// From here on, an incomplete output named `name` is removed when the run
// fails or a signal ends it.
void guard_output(const char* name);

// Removes the guarded output now: the run has failed.
void drop_output();

// The output is complete and stays.
void keep_output();

}  // namespace platform
