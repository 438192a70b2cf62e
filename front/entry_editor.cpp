#include "front/entry_editor.hpp"

#include "platform/key_reader.hpp"

namespace front {
namespace {

// The bytes after the first of a UTF-8 character are 10xxxxxx.
constexpr unsigned char UTF8_FOLLOWER_MASK = 0xC0;
constexpr unsigned char UTF8_FOLLOWER = 0x80;

}  // namespace

bool take_entry_key(entry& buffer, std::size_t& position, unsigned char key,
                    bool whole_characters) {
  if (key == platform::KEY_ENTER) {
    buffer[position] = 0;
    return true;
  }
  if (key == platform::KEY_ERASE) {
    if (position > 0) --position;
    // A character of several bytes goes as a whole: back over the bytes
    // that continue it to the one that starts it.
    if (whole_characters)
      while (position > 0 && (buffer[position] & UTF8_FOLLOWER_MASK) == UTF8_FOLLOWER) --position;
  } else if (position < cipher::TEXT_MAX) {
    // Past TEXT_MAX bytes further keys are ignored until Backspace or Enter.
    buffer[position++] = key;
  }
  return false;
}

}  // namespace front
