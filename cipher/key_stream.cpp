#include "cipher/key_stream.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "cipher/cipher.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"

namespace cipher {
namespace {

// Where the stream's bytes come from; each source has its state below.
enum class key_source { memory, file_at_offset, file_in_order };

std::array<unsigned char, BLOCK_SIZE> key_block;
// The stretch read last from past the first block of a regular key file.
std::array<unsigned char, BLOCK_SIZE> far_block;

key_source source = key_source::memory;
transform_result failure = transform_result::done;

// The whole key in key_block, repeated in place as often as it fits, so
// that the stream is handed out in long stretches however short the key:
// key_block[next, length) come next, then key_block[0, length) again.
struct {
  std::size_t length = 0;
  std::size_t next = 0;
} memory;

// A regular file longer than a block: key_block keeps its first block and
// the rest is read at its offset, so that the file is never held whole and
// never rewound. Offsets are file offsets, past 4 GiB on 32-bit systems too.
struct {
  // The offset in the key of the stream's next byte: in key_block below
  // BLOCK_SIZE, read into far_block past it.
  platform::file_offset next = 0;
  // The key's length, 0 until the stream first meets its end.
  platform::file_offset length = 0;
  // Where in the file the key starts, which for standard input given as
  // the key may be past its first byte.
  platform::file_offset base = 0;
  // Key bytes handed out since the file was last asked whether it changed.
  platform::file_offset since_asked = 0;
} at_offset;

// The key file's size and time of last change before its first byte was
// read: a file that shows others later changed under the run.
platform::file_stamp key_at_start;

constexpr auto BLOCK = static_cast<platform::file_offset>(BLOCK_SIZE);
// How much of the key stream goes by, at least, between two questions to
// the key file while the input lasts: a key just over a block comes round
// with nearly every block of input, and is asked about once a MiB.
constexpr platform::file_offset ASKED_EVERY = platform::file_offset{1} << 20;

// Anything else longer than a block (a pipe, a device): read block by block
// into key_block, and rewound at its end.
struct {
  // key_block[next, count) come next.
  std::size_t next = 0;
  std::size_t count = 0;
  // Blocks read since the file was last at its first byte, and whether the
  // last of them met the file's end.
  std::size_t fills_since_start = 0;
  bool ended = false;
} in_order;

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
  memory.length = length;
  memory.next = 0;
}

// Reads until key_block is full or the file ends, which `ended` then says:
// a pipe may deliver a block in many pieces. Returns the count, or -1 on
// failure.
long read_key_block(bool& ended) {
  std::size_t total = 0;
  ended = false;
  while (total < BLOCK_SIZE) {
    long count = platform::read_bytes(key_handle, std::span(key_block).subspan(total));
    if (count < 0) return -1;
    if (count == 0) {
      ended = true;
      break;
    }
    total += static_cast<std::size_t>(count);
  }
  return static_cast<long>(total);
}

// Hands out key_block[next, end), at most `wanted` bytes of it, and moves
// `next` past them.
std::span<const unsigned char> take_from_key_block(std::size_t& next, std::size_t end,
                                                   std::size_t wanted) {
  std::size_t stretch = std::min(wanted, end - next);
  auto bytes = std::span(key_block).subspan(next, stretch);
  next += stretch;
  return bytes;
}

std::span<const unsigned char> stretch_from_memory(std::size_t wanted) {
  if (memory.next == memory.length) memory.next = 0;
  return take_from_key_block(memory.next, memory.length, wanted);
}

// Refills key_block with the next block of a key read in order.
transform_result fill_key_block() {
  long count = in_order.ended ? 0 : read_key_block(in_order.ended);
  if (count < 0) return transform_result::key_read_failed;
  if (count == 0) {
    if (in_order.fills_since_start == 1) {
      // The key ended right after its first block, which is all of it.
      repeat_key_in_memory(in_order.count);
      return transform_result::done;
    }
    if (platform::rewind_file(key_handle) != 0) return transform_result::key_rewind_failed;
    in_order.fills_since_start = 0;
    count = read_key_block(in_order.ended);
    if (count <= 0) return transform_result::key_read_failed;
  }
  ++in_order.fills_since_start;
  in_order.count = static_cast<std::size_t>(count);
  in_order.next = 0;
  return transform_result::done;
}

// Returns nothing, without failure, once key_block is refilled: the key may
// have turned out to fit in memory.
std::span<const unsigned char> stretch_in_order(std::size_t wanted) {
  if (in_order.next == in_order.count) {
    if (transform_result result = fill_key_block(); result != transform_result::done)
      return fail(result);
    return {};
  }
  return take_from_key_block(in_order.next, in_order.count, wanted);
}

// Whether the key file read at its offset is as it was before its first
// byte was read. One that changed in length or content under the run gives a
// key stream that matches neither its old content nor its new.
bool key_file_unchanged() {
  platform::file_stamp now{};
  return platform::stamp_file(key_handle, now) == 0 && now == key_at_start;
}

// Whether the end met at at_offset.next, the first, is where the file ended
// when the stream started.
bool end_is_the_files() {
  if (!key_file_unchanged()) return false;
  // The kernel's own files (in /proc, /sys) report no size: their end is the
  // one they give, unless they have nothing left at all.
  if (key_at_start.size == 0) {
    std::array<unsigned char, 1> first{};
    return platform::read_bytes_at(key_handle, first, at_offset.base) == 1;
  }
  return key_at_start.size == at_offset.base + at_offset.next;
}

// Returns nothing, without failure, where the key ends and starts again.
std::span<const unsigned char> stretch_at_offset(std::size_t wanted) {
  if (at_offset.next < BLOCK) {
    auto next = static_cast<std::size_t>(at_offset.next);
    auto bytes = take_from_key_block(next, BLOCK_SIZE, wanted);
    at_offset.next = static_cast<platform::file_offset>(next);
    return bytes;
  }
  auto asked = static_cast<platform::file_offset>(std::min(wanted, BLOCK_SIZE));
  if (at_offset.length != 0) asked = std::min(asked, at_offset.length - at_offset.next);
  long count = platform::read_bytes_at(key_handle,
                                       std::span(far_block).first(static_cast<std::size_t>(asked)),
                                       at_offset.base + at_offset.next);
  if (count < 0) return fail(transform_result::key_read_failed);
  if (count == 0) {
    // An end before the length met at the first end, or a first end that is
    // not where the file ended at the start, means it changed under the run.
    if (at_offset.length != 0 || !end_is_the_files())
      return fail(transform_result::key_read_failed);
    at_offset.length = at_offset.next;
    if (at_offset.length == BLOCK)
      repeat_key_in_memory(BLOCK_SIZE);
    else
      at_offset.next = 0;
    return {};
  }
  at_offset.next += count;
  if (at_offset.next == at_offset.length) {
    // Coming round, the file is asked whether it changed since, so that a
    // key grown, cut or rewritten after its end was first met ends the run
    // then, not only at the input's end.
    at_offset.since_asked += at_offset.length;
    if (at_offset.since_asked >= ASKED_EVERY) {
      if (!key_file_unchanged()) return fail(transform_result::key_read_failed);
      at_offset.since_asked = 0;
    }
    at_offset.next = 0;
  }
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
  key_block[0] = 0;  // an empty key file's stream: one zero byte, repeated
  // Taken before the first read, so that a change during it shows later.
  bool stamped = platform::stamp_file(key_handle, key_at_start) == 0;
  bool ended = false;
  long count = read_key_block(ended);
  if (count < 0) return transform_result::key_read_failed;
  if (ended) {
    repeat_key_in_memory(count == 0 ? 1 : static_cast<std::size_t>(count));
    return transform_result::done;
  }
  if (!platform::is_regular_file(key_handle)) {
    source = key_source::file_in_order;
    in_order = {.next = 0, .count = BLOCK_SIZE, .fills_since_start = 1, .ended = false};
    return transform_result::done;
  }
  platform::file_offset after_first_block = platform::file_position(key_handle);
  if (!stamped || after_first_block < BLOCK) return transform_result::key_read_failed;
  at_offset = {.next = BLOCK, .length = 0, .base = after_first_block - BLOCK, .since_asked = 0};
  // A key of exactly one block is whole in key_block too, as a shorter one
  // is: read at the start, never asked about again. Nothing after the block
  // of a longer one is a key run dry, not its end.
  long more = platform::read_bytes_at(key_handle, std::span(far_block).first(1), after_first_block);
  if (more < 0) return transform_result::key_read_failed;
  if (more == 0) {
    if (!end_is_the_files()) return transform_result::key_read_failed;
    repeat_key_in_memory(BLOCK_SIZE);
    return transform_result::done;
  }
  source = key_source::file_at_offset;
  at_offset.next = 0;
  return transform_result::done;
}

std::span<const unsigned char> next_key_stretch(std::size_t wanted) {
  for (;;) {
    std::span<const unsigned char> bytes;
    switch (source) {
      case key_source::memory: bytes = stretch_from_memory(wanted); break;
      case key_source::file_in_order: bytes = stretch_in_order(wanted); break;
      case key_source::file_at_offset: bytes = stretch_at_offset(wanted); break;
    }
    if (!bytes.empty() || failure != transform_result::done) return bytes;
  }
}

transform_result key_failure() { return failure; }

transform_result key_held_to_the_end() {
  if (source == key_source::file_at_offset && !key_file_unchanged())
    return transform_result::key_read_failed;
  return transform_result::done;
}

void end_key_stream() {
  platform::wipe(key_block);
  platform::wipe(far_block);
}

}  // namespace cipher
