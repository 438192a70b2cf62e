#include "front/front.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  // Before anything is opened: a file must never become standard input or
  // output, where messages and prompts would land in it.
  if (platform::open_standard_descriptors() != 0) {
    front::report("open", "/dev/null");
    return front::RUN_FAILED;
  }
  platform::catch_ending_signals();
  return front::run(argc, argv);
}
