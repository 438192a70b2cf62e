#include <cstring>
#include <string_view>

#include "front/front.hpp"
#include "platform/console.hpp"
#include "platform/key_reader.hpp"
#include "platform/page_text.hpp"
#include "platform/terminal.hpp"

namespace front {
namespace {

// Returns 0 when every row was written whole.
int write_page() {
  for (const page_row& row : usage_page) {
    if (platform::write_page_text(std::string_view(row.data(), std::strlen(row.data()))) != 0)
      return -1;
  }
  return 0;
}

}  // namespace

int show_usage(int status) {
  // Into a pipe or a file nobody can answer the page with a key, and the
  // terminal may belong to the program reading the pipe. There the last row
  // ends with a newline as any line of text does; only on the screen is it
  // left out, so that the page does not scroll.
  // So, too, where the terminal cannot be held for the key.
  if (!platform::console_is_interactive() || platform::hold_terminal() != 0)
    return write_page() == 0 && platform::write_text("\n") == 0 ? status : RUN_FAILED;

  bool shown = platform::clear_screen() == 0 && write_page() == 0;
  if (shown) {
    platform::read_key();
    platform::discard_pending_keys();
    shown = platform::clear_screen() == 0;
  }
  platform::release_terminal();
  return shown ? status : RUN_FAILED;
}

}  // namespace front
