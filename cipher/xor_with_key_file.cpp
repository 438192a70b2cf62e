#include <algorithm>
#include <span>

#include "cipher/cipher.hpp"
#include "cipher/key_stream.hpp"

namespace cipher {
namespace {

// A regular key file longer than a block is not read again from its start
// at every turn: key_block keeps its first block, and the bytes after it are
// read at their offset straight into out_block, where they are combined.
std::size_t key_offset = 0;  // offset in the key file of the next key byte
std::size_t key_length = 0;  // 0 until the end of the key file has been met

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

// A key file that is not regular (a pipe, a device) is read block by block
// and started again by rewinding it.
int combine_read_in_order(std::size_t at, std::size_t wanted, std::size_t& done) {
  if (key_pos == key_count) {
    if (int result = fill_key_block(); result != TRANSFORM_DONE) return result;
    if (key_in_memory) return TRANSFORM_DONE;
  }
  combine_from_key_block(at, wanted, done);
  return TRANSFORM_DONE;
}

int combine_at_offset(std::size_t at, std::size_t wanted, std::size_t& done) {
  if (key_offset < key_count) {
    std::size_t stretch = std::min(wanted, key_count - key_offset);
    combine(in_block.data() + at, key_block.data() + key_offset,
            out_block.data() + at, stretch);
    key_offset += stretch;
    done += stretch;
  } else {
    std::size_t asked =
        key_length == 0 ? wanted : std::min(wanted, key_length - key_offset);
    long count = platform::read_bytes_at(
        key_handle, std::span(out_block.data() + at, asked), key_offset);
    if (count < 0) return KEY_READ_FAILED;
    if (count == 0) {
      // The end of the key file: its stream starts again from the first byte.
      if (key_offset == key_count) {
        repeat_key_in_memory(key_count);
      } else {
        key_length = key_offset;
        key_offset = 0;
      }
      return TRANSFORM_DONE;
    }
    combine_in_place(in_block.data() + at, out_block.data() + at,
                     static_cast<std::size_t>(count));
    key_offset += static_cast<std::size_t>(count);
    done += static_cast<std::size_t>(count);
  }
  if (key_offset == key_length) key_offset = 0;
  return TRANSFORM_DONE;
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
  key_offset = 0;
  key_length = 0;
  if (int result = fill_key_block(); result != TRANSFORM_DONE) return result;
  return xor_input_with_key_stream(platform::is_regular_file(key_handle)
                                       ? combine_at_offset
                                       : combine_read_in_order);
}

}  // namespace cipher
