// Where the POSIX side of the console writes: shared by its files only.
#pragma once

namespace platform {

// The descriptor messages go to: standard output, or standard error once the
// data has standard output.
int message_screen();

}  // namespace platform
