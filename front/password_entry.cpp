#include <algorithm>
#include <cstdint>
#include <cstring>

#include "cipher/cipher.hpp"
#include "front/front.hpp"
#include "front/messages.hpp"
#include "platform/console.hpp"
#include "platform/memory.hpp"

namespace front {
namespace {

constexpr int ENTER = 13;
constexpr int BACKSPACE = 8;
// The bytes after the first of a UTF-8 character are 10xxxxxx.
constexpr unsigned char UTF8_FOLLOWER_MASK = 0xC0;
constexpr unsigned char UTF8_FOLLOWER = 0x80;

using entry = std::array<unsigned char, cipher::TEXT_MAX + 1>;

// Static, as the password is: its page is locked once for the run.
entry confirm;

// Compares up to and including the first zero byte of each.
bool same_entry(const entry& a, const entry& b) {
  return std::strcmp(reinterpret_cast<const char*>(a.data()),
                     reinterpret_cast<const char*>(b.data())) == 0;
}

}  // namespace

int read_password(entry& buffer) {
  std::size_t position = 0;
  for (;;) {
    int key = platform::read_key();
    if (key < 0) return -1;
    if (key == ENTER) {
      buffer[position] = 0;
      return 0;
    }
    if (key == BACKSPACE) {
      if (position > 0) --position;
      // A character of several bytes goes as a whole: back over the bytes
      // that continue it to the one that starts it.
      if (platform::keys_are_utf8())
        while (position > 0 && (buffer[position] & UTF8_FOLLOWER_MASK) == UTF8_FOLLOWER) --position;
    } else if (position < cipher::TEXT_MAX) {
      // Past TEXT_MAX bytes further keys are ignored until Backspace or Enter.
      buffer[position++] = static_cast<unsigned char>(key);
    }
  }
}

int ask_password() {
  std::int16_t ask_again = 1;
  int result = 0;
  platform::keep_in_memory(cipher::password);
  platform::keep_in_memory(confirm);
  // Held for the whole dialogue: keys typed ahead must never be echoed.
  if (platform::hold_terminal() != 0) {
    result = -1;
    ask_again = 0;
  }
  while (ask_again) {
    platform::write_prompt(FIRST_PROMPT);
    if (read_password(cipher::password) != 0) {
      result = -1;
      break;
    }
    platform::write_prompt(SECOND_PROMPT);
    if (read_password(confirm) != 0) {
      result = -1;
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
