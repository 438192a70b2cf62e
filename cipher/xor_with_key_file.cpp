#include <span>

#include "cipher/cipher.hpp"
#include "cipher/key_stream.hpp"

namespace cipher {
namespace {

// Blocks read since the key file was last at its first byte.
std::size_t fills_since_start = 0;
// The last read of the key file met its end.
bool key_ended = false;

// Reads until key_block is full or the key file ends; a pipe may deliver a
// block in several pieces. Returns the count, or -1 on failure.
long read_key_block() {
  std::size_t total = 0;
  key_ended = false;
  while (total < BLOCK_SIZE) {
    long count =
        platform::read_bytes(key_handle, std::span(key_block).subspan(total));
    if (count < 0) return -1;
    if (count == 0) {
      key_ended = true;
      break;
    }
    total += static_cast<std::size_t>(count);
  }
  return static_cast<long>(total);
}

}  // namespace

int fill_key_block() {
  long count = key_ended ? 0 : read_key_block();
  if (count == 0 && fills_since_start > 1) {
    if (platform::rewind_file(key_handle) != 0) return KEY_REWIND_FAILED;
    fills_since_start = 0;
    count = read_key_block();
  }
  if (count < 0) return KEY_READ_FAILED;
  if (count == 0) {
    // The file ended within its first block, so key_block holds all of it.
    // An empty key file leaves key_block[0], zero, as the whole stream.
    repeat_key_in_memory(fills_since_start == 1 ? key_count : 1);
    return TRANSFORM_DONE;
  }
  ++fills_since_start;
  key_count = static_cast<std::size_t>(count);
  key_pos = 0;
  if (key_ended && fills_since_start == 1) repeat_key_in_memory(key_count);
  return TRANSFORM_DONE;
}

int xor_with_key_file() {
  reset_key_stream();
  fills_since_start = 0;
  key_ended = false;
  if (int result = fill_key_block(); result != TRANSFORM_DONE) return result;
  return xor_input_with_key_stream();
}

}  // namespace cipher
