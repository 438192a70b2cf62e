// The transform of both modes: the input, block by block, combined with
// the key stream into the output.
#include <cstdint>
#include <span>

#include "cipher/cipher.hpp"
#include "cipher/combine.hpp"
#include "cipher/key_stream.hpp"
#include "cipher/progress.hpp"
#include "platform/memory.hpp"
#include "platform/output_guard.hpp"

namespace cipher {
namespace {

transform_result xor_input_with_key_stream() {
  // A data byte XOR its result is a key byte raised by the offset: the data
  // blocks hold the key stream as much as the key's own blocks do.
  platform::keep_in_memory(in_block);
  platform::keep_in_memory(out_block);
  bool started = false;
  std::uint64_t done_bytes = 0;
  unsigned blocks_to_look = PROGRESS_BLOCKS;
  for (;;) {
    long delivered = platform::read_bytes(in_handle, in_block);
    if (delivered < 0) return transform_result::input_read_failed;
    auto count = static_cast<std::size_t>(delivered);
    for (std::size_t done = 0; done < count;) {
      std::span<const unsigned char> key = next_key_stretch(count - done);
      if (key.empty()) return key_failure();
      combine(in_block.data() + done, key.data(), out_block.data() + done, key.size());
      done += key.size();
    }
    // An existing output is emptied only once there is something to put
    // in its place: a run that cannot read a byte leaves it as it was.
    if (!started) {
      if (platform::start_output(out_handle) != 0) return transform_result::output_empty_failed;
      started = true;
    }
    if (count == 0) return key_held_to_the_end();
    if (platform::write_bytes(out_handle, std::span(out_block).first(count)) != 0)
      return transform_result::output_write_failed;
    done_bytes += count;
    if (--blocks_to_look == 0) {
      blocks_to_look = PROGRESS_BLOCKS;
      note_progress(done_bytes);
    }
  }
}

// The progress line is gone before the transform returns, before any
// message of the run's, on its way out or at a failure.
transform_result xor_showing_progress() {
  start_progress();
  transform_result result = xor_input_with_key_stream();
  end_progress();
  return result;
}

}  // namespace

transform_result xor_with_password() {
  start_key_from_password();
  transform_result result = xor_showing_progress();
  end_key_stream();
  return result;
}

transform_result xor_with_key_file() {
  transform_result result = start_key_from_file();
  if (result == transform_result::done) result = xor_showing_progress();
  end_key_stream();
  return result;
}

}  // namespace cipher
