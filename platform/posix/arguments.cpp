// The command line: main's arguments as they are, since a file name on POSIX
// is bytes, which the calls for files take whole.
#include "platform/arguments.hpp"

namespace platform {

std::span<char*> command_line(int argc, char** argv) {
  return std::span(argv, static_cast<std::size_t>(argc));
}

}  // namespace platform
