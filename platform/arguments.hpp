// The command line.
#pragma once

#include <span>

namespace platform {

// Returns the arguments as the front end takes them, or a span whose data()
// is null when the command line could not be read whole. The program's own
// name comes first, each is a zero-terminated string, and a null pointer
// follows them: a file name as the system's calls for files take it,
// whatever language it is spelled in.
std::span<char*> command_line(int argc, char** argv);

}  // namespace platform
