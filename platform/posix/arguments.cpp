#include "platform/arguments.hpp"

namespace platform {

std::span<char*> command_line(int argc, char** argv) {
  return std::span(argv, static_cast<std::size_t>(argc));
}

}  // namespace platform
