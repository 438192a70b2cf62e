#include <cstdint>
#include <cstring>

#include "cipher/cipher.hpp"
#include "front/entry_editor.hpp"
#include "front/front.hpp"
#include "front/messages.hpp"
#include "platform/dialogue.hpp"
#include "platform/key_reader.hpp"
#include "platform/memory.hpp"
#include "platform/terminal.hpp"

namespace front {
namespace {

// Static, as the password is: its page is locked once for the run.
entry confirm;

// Compares up to and including the first zero byte of each.
bool same_entry(const entry& a, const entry& b) {
  return std::strcmp(reinterpret_cast<const char*>(a.data()),
                     reinterpret_cast<const char*>(b.data())) == 0;
}

// Reads one entry into `buffer`, unshown on a held terminal; returns 0 when
// Enter ends it, -1 when the keys end first.
int read_password(entry& buffer) {
  std::size_t position = 0;
  for (;;) {
    int key = platform::read_key();
    if (key < 0) return -1;
    if (take_entry_key(buffer, position, static_cast<unsigned char>(key),
                       platform::keys_are_utf8()))
      return 0;
  }
}

}  // namespace

int ask_password() {
  std::int16_t ask_again = 1;
  int result = 0;
  platform::keep_in_memory(cipher::password);
  platform::keep_in_memory(confirm);
  // Held for the whole dialogue: keys typed ahead must never be echoed.
  if (platform::hold_terminal() != 0) {
    result = TERMINAL_NOT_HELD;
    ask_again = 0;
  }
  while (ask_again) {
    platform::write_prompt(FIRST_PROMPT);
    if (read_password(cipher::password) != 0) {
      result = KEYS_ENDED;
      break;
    }
    platform::write_prompt(SECOND_PROMPT);
    if (read_password(confirm) != 0) {
      result = KEYS_ENDED;
      break;
    }
    if (same_entry(cipher::password, confirm))
      ask_again = 0;
    else
      platform::write_dialogue(MISMATCH_MESSAGE);
  }
  platform::release_terminal();
  platform::wipe(confirm);
  if (result != 0) platform::wipe(cipher::password);
  return result;
}

}  // namespace front
