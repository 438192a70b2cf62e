#include "platform/posix/key_filter.hpp"

#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/key_reader.hpp"

namespace platform::posix {
namespace {

constexpr unsigned char DEL = 127;
constexpr unsigned char ESCAPE = 27;
// A terminal in bracketed-paste mode wraps pasted text in these.
constexpr std::array<std::string_view, 2> PASTE_MARKERS = {"\033[200~", "\033[201~"};
constexpr std::size_t MARKER_SIZE = PASTE_MARKERS[0].size();

// Bytes read after an Escape that turned out not to start a paste marker:
// keys still to hand out.
std::array<unsigned char, MARKER_SIZE> pending_keys{};
std::size_t pending_count = 0;
std::size_t pending_next = 0;
// An Escape read while matching, to be matched from anew after them.
bool escape_carried = false;

// The terminal's erase key. Set to ^M it would leave no key to end an entry
// with: DEL, which the Backspace key sends on most terminals, takes its place.
bool takes_back(unsigned char key, unsigned char erase) {
  if (erase == KEY_ENTER) erase = DEL;
  return erase != _POSIX_VDISABLE && key == erase;
}

bool is_paste_marker_start(std::size_t count) {
  for (std::string_view marker : PASTE_MARKERS)
    if (std::memcmp(marker.data(), pending_keys.data(), count) == 0) return true;
  return false;
}

// One byte from the keyboard; on a held terminal, bytes of the paste markers
// are skipped. Returns -1 when the keys end.
int next_byte(byte_source source, bool held) {
  for (;;) {
    if (pending_next < pending_count) return pending_keys[pending_next++];
    int byte = ESCAPE;
    if (escape_carried)
      escape_carried = false;
    else if ((byte = source.read_byte()) < 0)
      return -1;
    if (!held || byte != ESCAPE) return byte;
    pending_keys[0] = ESCAPE;
    pending_count = 1;
    pending_next = 0;
    while (pending_count < MARKER_SIZE && source.byte_follows()) {
      if ((byte = source.read_byte()) < 0) break;
      // An Escape that breaks the match may start a marker of its own.
      if (byte == ESCAPE) {
        escape_carried = true;
        break;
      }
      pending_keys[pending_count++] = static_cast<unsigned char>(byte);
      if (!is_paste_marker_start(pending_count)) break;
    }
    if (pending_count == MARKER_SIZE && is_paste_marker_start(MARKER_SIZE)) pending_count = 0;
  }
}

}  // namespace

int next_key(byte_source source, keyboard_mode mode) {
  int key = next_byte(source, mode.held);
  if (key >= 0 && mode.held && takes_back(static_cast<unsigned char>(key), mode.erase))
    return KEY_ERASE;
  return key;
}

void forget_read_ahead() {
  pending_count = pending_next = 0;
  escape_carried = false;
}

}  // namespace platform::posix
