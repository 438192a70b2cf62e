#include <array>
#include <string_view>

#include "front/front.hpp"
#include "platform/console.hpp"

namespace front {
namespace {

// Names come from archives and shared folders: a control byte written as
// it is could move the cursor, retitle the window or fake a line of its own.
bool shown_as_is(unsigned char byte) { return byte >= 0x20 && byte != 0x7F; }

void write_name(const char* name) {
  std::array<char, 256> shown;
  std::size_t used = 0;
  for (const char* at = name; *at != '\0'; ++at) {
    if (used == shown.size()) {
      platform::write_text(std::string_view(shown.data(), used));
      used = 0;
    }
    shown[used++] = shown_as_is(static_cast<unsigned char>(*at)) ? *at : '?';
  }
  platform::write_text(std::string_view(shown.data(), used));
}

}  // namespace

void report(std::string_view action, const char* name) {
  platform::write_text("Could not ");
  platform::write_text(action);
  platform::write_text(" ");
  write_name(name);
  platform::write_text("\n \a");
}

}  // namespace front
