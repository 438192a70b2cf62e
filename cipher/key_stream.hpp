// The key stream shared by both modes, kept in key_block. Internal to the
// cipher engine.
#pragma once

#include <cstddef>

namespace cipher {

// key_block[key_pos, key_count) are the next bytes of the key stream.
extern std::size_t key_count;
extern std::size_t key_pos;

// Set once key_block holds the whole key: the stream then starts again
// from memory instead of being read.
extern bool key_in_memory;

void reset_key_stream();

// key_block[0, period) is the whole key. Repeats it in place, as often as it
// fits, so that the stream can be combined in long stretches however short
// the key is.
void repeat_key_in_memory(std::size_t period);

// Refills key_block from the key file; returns a transform result.
int fill_key_block();

// Reads the whole input and writes it combined with the key stream;
// returns a transform result.
int xor_input_with_key_stream();

}  // namespace cipher
