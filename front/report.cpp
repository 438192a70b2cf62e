#include <string_view>

#include "front/front.hpp"
#include "platform/console.hpp"

namespace front {

void report(std::string_view action, const char* name) {
  platform::write_text("Could not ");
  platform::write_text(action);
  platform::write_text(" ");
  // Names come from archives and shared folders: shown as they are, they
  // could move the cursor, retitle the window or fake a line of their own.
  platform::write_name(name);
  platform::write_text("\n \a");
}

}  // namespace front
