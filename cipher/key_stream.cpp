#include "cipher/key_stream.hpp"

#include <algorithm>
#include <span>

#include "cipher/cipher.hpp"

namespace cipher {

std::size_t key_count = 0;
std::size_t key_pos = 0;
bool key_in_memory = false;

namespace {

// Kept to one simple loop over non-overlapping arrays so that the compiler
// turns it into vector instructions.
void combine(const unsigned char* __restrict data,
             const unsigned char* __restrict key,
             unsigned char* __restrict result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    result[i] = data[i] ^ static_cast<unsigned char>(key[i] + KEY_OFFSET);
}

}  // namespace

void reset_key_stream() {
  key_block.fill(0);
  key_count = 0;
  key_pos = 0;
  key_in_memory = false;
}

void repeat_key_in_memory(std::size_t period) {
  std::size_t length = period;
  while (length + period <= BLOCK_SIZE) {
    std::size_t copied = std::min(length, BLOCK_SIZE - length);
    copied -= copied % period;
    std::copy_n(key_block.begin(), copied, key_block.begin() + length);
    length += copied;
  }
  key_count = length;
  key_pos = 0;
  key_in_memory = true;
}

int xor_input_with_key_stream() {
  for (;;) {
    long delivered = platform::read_bytes(in_handle, in_block);
    if (delivered < 0) return INPUT_READ_FAILED;
    if (delivered == 0) return TRANSFORM_DONE;
    auto count = static_cast<std::size_t>(delivered);
    for (std::size_t done = 0; done < count;) {
      if (key_pos == key_count) {
        if (key_in_memory) {
          key_pos = 0;
        } else if (int result = fill_key_block(); result != TRANSFORM_DONE) {
          return result;
        }
        continue;
      }
      std::size_t stretch = std::min(count - done, key_count - key_pos);
      combine(in_block.data() + done, key_block.data() + key_pos,
              out_block.data() + done, stretch);
      key_pos += stretch;
      done += stretch;
    }
    if (platform::write_bytes(out_handle,
                              std::span(out_block.data(), count)) != 0)
      return OUTPUT_WRITE_FAILED;
  }
}

}  // namespace cipher
