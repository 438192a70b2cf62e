// The command line.
#pragma once

#include <span>

namespace platform {

// The arguments as the front end takes them, the program's own name first,
// each a zero-terminated string, followed by a null pointer: a file name as
// the system's calls for files take it, whatever language it is spelled in.
// Its data() is null when the command line could not be read whole.
std::span<char*> command_line(int argc, char** argv);

}  // namespace platform
