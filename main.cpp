#include <span>

#include "front/front.hpp"
#include "front/messages.hpp"
#include "platform/arguments.hpp"
#include "platform/memory.hpp"
#include "platform/process.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
  // Before anything is opened: a file must never become standard input or
  // output, where messages and prompts would land in it.
  if (platform::open_standard_descriptors() != 0) {
    front::report(front::action::open, front::THE_STANDARD_STREAMS);
    return front::RUN_FAILED;
  }
  // Before the password or the key exists: a run that cannot keep them
  // from the user's other processes does not start.
  if (platform::keep_memory_private() != 0) {
    front::report(front::action::protect, front::THE_MEMORY);
    return front::RUN_FAILED;
  }
  platform::catch_endings();
  std::span<char*> arguments = platform::command_line(argc, argv);
  if (arguments.data() == nullptr) {
    front::report(front::action::read, front::THE_COMMAND_LINE);
    return front::RUN_FAILED;
  }
  return front::run(static_cast<int>(arguments.size()), arguments.data());
}
