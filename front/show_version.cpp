#include <string_view>

#include "front/front.hpp"
#include "front/version.hpp"
#include "platform/console.hpp"

namespace front {

int show_version() {
  // Unlike a message, this line is all that the run is for: a write that
  // fails makes the run fail.
  bool written = platform::write_text("velmix ") == 0 && platform::write_text(VERSION) == 0 &&
                 platform::write_text("\n") == 0;
  return written ? RUN_DONE : RUN_FAILED;
}

}  // namespace front
