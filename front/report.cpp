#include "front/front.hpp"
#include "front/messages.hpp"
#include "platform/console.hpp"
#include "platform/names.hpp"

namespace front {

void report(action failed, const char* name) {
  platform::write_text(FAILURE_START);
  platform::write_text(word_for(failed));
  platform::write_text(" ");
  // Names come from archives and shared folders: shown as they are, they
  // could move the cursor, retitle the window or fake a line of their own.
  platform::write_name(name);
  platform::write_text(FAILURE_END);
}

}  // namespace front
