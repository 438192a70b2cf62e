#include "cipher/key_stream.hpp"

#include <algorithm>
#include <span>

#include "cipher/cipher.hpp"
#include "platform/process.hpp"

namespace cipher {

std::size_t key_count = 0;
std::size_t key_pos = 0;
bool key_in_memory = false;
std::size_t fills_since_start = 0;
bool key_ended = false;

// Both kept to one simple loop over non-overlapping arrays so that the
// compiler turns them into vector instructions; on x86-64 a wider version is
// chosen at start-up where the processor has it, so the binary still runs on
// any machine.
#if defined(__x86_64__)
#define WIDEST_VECTORS [[gnu::target_clones("avx2", "default")]]
#else
#define WIDEST_VECTORS
#endif

WIDEST_VECTORS
void combine(const unsigned char* __restrict data,
             const unsigned char* __restrict key,
             unsigned char* __restrict result, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    result[i] = data[i] ^ static_cast<unsigned char>(key[i] + KEY_OFFSET);
}

WIDEST_VECTORS
void combine_in_place(const unsigned char* __restrict data,
                      unsigned char* __restrict key_then_result,
                      std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    key_then_result[i] =
        data[i] ^ static_cast<unsigned char>(key_then_result[i] + KEY_OFFSET);
}

void reset_key_stream() {
  key_block.fill(0);
  key_count = 0;
  key_pos = 0;
  key_in_memory = false;
  fills_since_start = 0;
  key_ended = false;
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

void combine_from_key_block(std::size_t at, std::size_t wanted, std::size_t& done) {
  std::size_t stretch = std::min(wanted, key_count - key_pos);
  combine(in_block.data() + at, key_block.data() + key_pos,
          out_block.data() + at, stretch);
  key_pos += stretch;
  done += stretch;
}

int combine_from_memory(std::size_t at, std::size_t wanted, std::size_t& done) {
  if (key_pos == key_count) key_pos = 0;
  combine_from_key_block(at, wanted, done);
  return TRANSFORM_DONE;
}

int xor_input_with_key_stream(stretch_combiner next_stretch) {
  // An existing output is emptied only once there is something to put in
  // its place: a run that cannot read a byte leaves it as it was.
  bool started = false;
  for (;;) {
    long delivered = platform::read_bytes(in_handle, in_block);
    if (delivered < 0) return INPUT_READ_FAILED;
    if (delivered == 0) {
      if (!started && platform::start_output(out_handle) != 0)
        return OUTPUT_EMPTY_FAILED;
      return TRANSFORM_DONE;
    }
    auto count = static_cast<std::size_t>(delivered);
    for (std::size_t done = 0; done < count;) {
      int result = key_in_memory ? combine_from_memory(done, count - done, done)
                                 : next_stretch(done, count - done, done);
      if (result != TRANSFORM_DONE) return result;
    }
    if (!started) {
      if (platform::start_output(out_handle) != 0) return OUTPUT_EMPTY_FAILED;
      started = true;
    }
    if (platform::write_bytes(out_handle,
                              std::span(out_block.data(), count)) != 0)
      return OUTPUT_WRITE_FAILED;
  }
}

}  // namespace cipher
