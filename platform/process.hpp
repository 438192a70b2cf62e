// The process: start-up, and the end of a run by a signal.
#pragma once

#include "platform/files.hpp"

namespace platform {

// Opens each of descriptors 0, 1 and 2 that is closed on /dev/null (0 for
// reading, 1 and 2 for writing), so that no file the run opens can take the
// place of standard input or output. Called first of all; returns 0, or -1
// when /dev/null could not be opened.
int open_standard_descriptors();

// Catches the signals that end a run (SIGHUP, SIGINT, SIGQUIT, SIGTERM and
// SIGPIPE): the terminal is put back, a guarded output is removed, and the
// process then ends as killed by that signal.
void catch_ending_signals();

// Notes the output just opened as `file` under `name`; nothing is armed yet.
void prepare_output(const char* name, handle file);

// Called by the transform right before its first write, or at the input's
// end when there is nothing to write: empties `file` and, when it is the
// prepared output, arms the guard, so that from here on a failure or an
// ending signal cleans the incomplete output up. Returns 0, or -1 when the
// file could not be emptied (nothing is armed then).
int start_output(handle file);

// Removes the guarded output now: the run has failed.
void drop_output();

// The output is complete and stays.
void keep_output();

}  // namespace platform
