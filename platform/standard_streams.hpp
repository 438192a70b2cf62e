// The standard streams the run was started with.
#pragma once

#include "platform/files.hpp"

namespace platform {

// Returns 0, or -1 when no stand-in could be made. Puts a stand-in in the
// place of each of standard input, output and error that is closed, so
// that no file the run opens can take that place, where a message, a prompt
// or the data would land in it. The stand-in holds the place and no more:
// no name leads to it, and what is written to it is lost at once, as it
// would be without it, never waited on. Called first of all.
int open_standard_descriptors();

// Return the streams the run was started with; NO_HANDLE for one that was
// closed then, whose place only a stand-in holds.
handle standard_input();
handle standard_output();

// Returns whether `name` leads to what holds standard output's place, open
// or a stand-in: the very file, proved, not one that only looks like it (see
// same_file), so that a run that writes to standard output in the name's
// place writes to no other file.
bool names_standard_output(const char* name);

}  // namespace platform
