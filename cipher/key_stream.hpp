// The key stream: the bytes of the password or of the key file, from the
// first to the last and then from the first again, for as long as the
// transform asks. Internal to the cipher engine.
#pragma once

#include <cstddef>
#include <span>

#include "cipher/cipher.hpp"

namespace cipher {

// Starts the stream from `password`; an empty password's stream is its
// terminating zero, over and over.
void start_key_from_password();

// Starts the stream from key_handle, reading its first block.
transform_result start_key_from_file();

// The next stretch of the stream, for a `wanted` of one or more: at least
// one byte and at most `wanted`, valid until the next call. Empty only when
// the key could not be read; key_failure() then says why.
std::span<const unsigned char> next_key_stretch(std::size_t wanted);
transform_result key_failure();

// At the input's end: done, or key_read_failed when a key file read at its
// offset changed since the stream started, even past the part the input
// used, so that no run ends well with a key file that no longer decodes its
// output.
transform_result key_held_to_the_end();

// Wipes the key bytes held in memory.
void end_key_stream();

}  // namespace cipher
