#include "cipher/key_stream.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "cipher/cipher.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"

namespace cipher {
namespace {

// Where the bytes after key_block come from.
enum class key_source {
  // key_block holds the whole key, repeated in place as often as it fits,
  // so the stream is handed out in long stretches however short the key.
  memory,
  // A regular file longer than a block: key_block keeps its first block and
  // the rest is read at its offset, so the file is never held whole and
  // never rewound.
  file_at_offset,
  // Anything else longer than a block (a pipe, a device): read block by
  // block, and rewound at its end.
  file_in_order,
};

std::array<unsigned char, BLOCK_SIZE> key_block;
// The stretch read last from past the first block of a regular key file.
std::array<unsigned char, BLOCK_SIZE> far_block;

key_source source = key_source::memory;
// key_block[key_pos, key_count) are the next bytes of the stream. Reading
// at an offset, key_count is BLOCK_SIZE and key_pos is the offset in the
// file, past key_count once the stream has left the first block.
std::size_t key_count = 0;
std::size_t key_pos = 0;
// Reading at an offset: the key file's length, 0 until its first end, and
// its size when the stream started; and where in the file the key starts,
// which for standard input given as the key may be past its first byte.
std::size_t key_length = 0;
long long size_at_start = 0;
std::size_t key_base = 0;
// Reading in order: blocks read since the file was last at its first byte,
// and whether the last of them met the file's end.
std::size_t fills_since_start = 0;
bool key_ended = false;
transform_result failure = transform_result::done;

// Before any key byte is put in them.
void keep_key_in_memory() {
  platform::keep_in_memory(key_block);
  platform::keep_in_memory(far_block);
}

std::span<const unsigned char> fail(transform_result result) {
  failure = result;
  return {};
}

// key_block[0, period) is the whole key.
void repeat_key_in_memory(std::size_t period) {
  std::size_t length = period;
  while (length + period <= BLOCK_SIZE) {
    std::size_t copied = std::min(length, BLOCK_SIZE - length);
    copied -= copied % period;
    std::copy_n(key_block.begin(), copied, key_block.begin() + length);
    length += copied;
  }
  source = key_source::memory;
  key_count = length;
  key_pos = 0;
}

// Reads until key_block is full or the file ends: a pipe may deliver a
// block in many pieces. Returns the count, or -1 on failure.
long read_key_block() {
  std::size_t total = 0;
  key_ended = false;
  while (total < BLOCK_SIZE) {
    long count = platform::read_bytes(key_handle, std::span(key_block).subspan(total));
    if (count < 0) return -1;
    if (count == 0) {
      key_ended = true;
      break;
    }
    total += static_cast<std::size_t>(count);
  }
  return static_cast<long>(total);
}

// Refills key_block with the next block of a key read in order.
transform_result fill_key_block() {
  long count = key_ended ? 0 : read_key_block();
  if (count < 0) return transform_result::key_read_failed;
  if (count == 0) {
    if (fills_since_start == 1) {
      // The key ended right after its first block, which is all of it.
      repeat_key_in_memory(key_count);
      return transform_result::done;
    }
    if (platform::rewind_file(key_handle) != 0) return transform_result::key_rewind_failed;
    fills_since_start = 0;
    count = read_key_block();
    if (count <= 0) return transform_result::key_read_failed;
  }
  ++fills_since_start;
  key_count = static_cast<std::size_t>(count);
  key_pos = 0;
  return transform_result::done;
}

// Whether the end met at key_pos, the first, is where the file ended when
// the stream started, so that it did not change length since.
bool end_is_the_files() {
  long long size = platform::file_size(key_handle);
  // The kernel's own files (in /proc, /sys) report no size: their end is the
  // one they give, unless they have nothing left at all.
  if (size_at_start == 0) {
    std::array<unsigned char, 1> first{};
    return size == 0 && platform::read_bytes_at(key_handle, first, key_base) == 1;
  }
  return size == size_at_start && static_cast<std::size_t>(size) == key_base + key_pos;
}

// Reads the stretch at key_pos, past the first block of a regular key file.
// Returns nothing, without failure, where the key ends and starts again.
std::span<const unsigned char> read_at_offset(std::size_t wanted) {
  std::size_t asked = std::min(wanted, BLOCK_SIZE);
  if (key_length != 0) asked = std::min(asked, key_length - key_pos);
  long count =
      platform::read_bytes_at(key_handle, std::span(far_block).first(asked), key_base + key_pos);
  if (count < 0) return fail(transform_result::key_read_failed);
  if (count == 0) {
    // An end before the length met at the first end, or a first end that is
    // not where the file ended at the start, means it changed length under
    // the run: the key stream would match neither its old nor its new
    // content.
    if (key_length != 0 || !end_is_the_files()) return fail(transform_result::key_read_failed);
    key_length = key_pos;
    if (key_length == BLOCK_SIZE)
      repeat_key_in_memory(BLOCK_SIZE);
    else
      key_pos = 0;
    return {};
  }
  key_pos += static_cast<std::size_t>(count);
  if (key_pos == key_length) key_pos = 0;
  return std::span(far_block).first(static_cast<std::size_t>(count));
}

}  // namespace

void start_key_from_password() {
  keep_key_in_memory();
  auto length = static_cast<std::size_t>(std::find(password.begin(), password.end() - 1, 0) -
                                         password.begin());
  std::copy_n(password.begin(), length, key_block.begin());
  if (length == 0) key_block[0] = 0;
  failure = transform_result::done;
  repeat_key_in_memory(length == 0 ? 1 : length);
}

transform_result start_key_from_file() {
  keep_key_in_memory();
  failure = transform_result::done;
  key_length = 0;
  key_block[0] = 0;  // an empty key file's stream: one zero byte, repeated
  long count = read_key_block();
  if (count < 0) return transform_result::key_read_failed;
  if (key_ended) {
    repeat_key_in_memory(count == 0 ? 1 : static_cast<std::size_t>(count));
    return transform_result::done;
  }
  source = platform::is_regular_file(key_handle) ? key_source::file_at_offset
                                                 : key_source::file_in_order;
  size_at_start = platform::file_size(key_handle);
  key_base = 0;
  if (source == key_source::file_at_offset) {
    long long after_first_block = platform::file_position(key_handle);
    if (after_first_block < static_cast<long long>(BLOCK_SIZE))
      return transform_result::key_read_failed;
    key_base = static_cast<std::size_t>(after_first_block) - BLOCK_SIZE;
  }
  key_count = BLOCK_SIZE;
  key_pos = 0;
  fills_since_start = 1;
  return transform_result::done;
}

std::span<const unsigned char> next_key_stretch(std::size_t wanted) {
  for (;;) {
    if (key_pos < key_count) {
      std::size_t stretch = std::min(wanted, key_count - key_pos);
      auto bytes = std::span(key_block).subspan(key_pos, stretch);
      key_pos += stretch;
      return bytes;
    }
    switch (source) {
      case key_source::memory: key_pos = 0; break;
      case key_source::file_in_order:
        if (transform_result result = fill_key_block(); result != transform_result::done)
          return fail(result);
        break;
      case key_source::file_at_offset:
        if (auto bytes = read_at_offset(wanted);
            !bytes.empty() || failure != transform_result::done)
          return bytes;
        break;
    }
  }
}

transform_result key_failure() { return failure; }

void end_key_stream() {
  platform::wipe(key_block);
  platform::wipe(far_block);
}

}  // namespace cipher
