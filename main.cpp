#include "front/front.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  platform::catch_ending_signals();
  return front::run(argc, argv);
}
