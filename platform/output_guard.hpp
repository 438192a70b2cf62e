// The output's guard: a run that fails, or that a signal ends, leaves no
// incomplete output behind; and what it cleans up is only ever the file it
// opened, never one that has taken the output's name or path since.
#pragma once

#include "platform/files.hpp"
#include "platform/signal_safe.hpp"

namespace platform {

// Returns the handle, or NO_HANDLE. Opens `name` as open_for_writing does
// (a new file takes its mode from `model`), as the output to guard: the
// clean-up acts on this very file, and removes no name but the one it was
// opened by, in the folder it was opened in, whatever happens to the path
// later. Nothing is armed yet.
handle open_output(const char* name, handle model);

// The output is a stream the run was given, standard output: written where
// it stands, never emptied, removed or cut, since the run did not make it.
void adopt_output(handle file);

// Returns 0, or -1 when the file could not be emptied (nothing is armed
// then). Called by the transform right before its first write, or at the
// input's end when there is nothing to write: empties a regular `file` and,
// when it is the opened output, arms the guard, so that from here on a
// failure or an ending signal cleans the incomplete output up. The way is
// chosen now: a name that is the file itself (not a symlink) and its only
// name is removed; a file reached through a symlink or with other names is
// cut back to length zero and every name kept; a device or a pipe is
// neither emptied nor cleaned up.
int start_output(handle file);

// Returns 0, or -1 when the incomplete output could be neither removed nor
// cut. Cleans the armed output up now: the run has failed.
int drop_output();

// Returns 0, or -1 when what the guard held of the output could not be
// closed. The output is complete and stays; the guard lets go of it.
int keep_output();

// drop_output's clean-up, at an ending: runs in its handler
// (catch_endings).
VELMIX_SIGNAL_SAFE void clean_up_output_at_end();

}  // namespace platform
