#include <cstring>
#include <string_view>

#include "front/front.hpp"
#include "platform/console.hpp"

namespace front {

int show_usage(int status) {
  platform::hold_terminal();
  platform::clear_screen();
  for (const page_row& row : usage_page)
    platform::write_page_text(std::string_view(row.data(), std::strlen(row.data())));
  platform::read_key();
  platform::discard_pending_keys();
  platform::clear_screen();
  platform::release_terminal();
  return status;
}

}  // namespace front
