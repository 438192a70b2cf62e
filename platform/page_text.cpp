// The help page's text, rendered from code page 437 into the console's
// character set: the same on every system.
#include "platform/page_text.hpp"

#include <array>

#include "platform/console.hpp"
#include "platform/cp437.hpp"

namespace platform {

int write_page_text(std::string_view cp437_text) {
  std::array<char, 1024> rendered;
  std::size_t used = 0;
  charset target = console_charset();
  for (char c : cp437_text) {
    if (rendered.size() - used < RENDERED_MAX) {
      if (write_text(std::string_view(rendered.data(), used)) != 0) return -1;
      used = 0;
    }
    used += render_cp437(static_cast<unsigned char>(c), target,
                         std::span<char, RENDERED_MAX>(rendered.data() + used, RENDERED_MAX));
  }
  return write_text(std::string_view(rendered.data(), used));
}

}  // namespace platform
