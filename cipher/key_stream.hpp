// The key stream shared by both modes. Internal to the cipher engine.
#pragma once

#include <cstddef>

namespace cipher {

// key_block[key_pos, key_count) are the next bytes of the key stream.
extern std::size_t key_count;
extern std::size_t key_pos;

// Set once key_block holds the whole key: the stream then starts again
// from memory instead of being read.
extern bool key_in_memory;

// Blocks read since the key file was last at its first byte, and whether
// the last read met its end.
extern std::size_t fills_since_start;
extern bool key_ended;

void reset_key_stream();

// key_block[0, period) is the whole key. Repeats it in place, as often as it
// fits, so that the stream can be combined in long stretches however short
// the key is.
void repeat_key_in_memory(std::size_t period);

// Refills key_block with the next block of the key file, started again from
// its first byte after its end; returns a transform result.
int fill_key_block();

// result[i] = data[i] XOR ((key[i] + KEY_OFFSET) mod 256); the three must
// not overlap.
void combine(const unsigned char* data, const unsigned char* key,
             unsigned char* result, std::size_t count);
// The same with the key bytes already in `key_then_result`.
void combine_in_place(const unsigned char* data, unsigned char* key_then_result,
                      std::size_t count);

// Combines in_block[at, at + wanted) into out_block with the next key bytes,
// as far as one stretch of the key reaches (possibly none, at the end of a
// key file), and adds the count to `done`. Returns a transform result.
using stretch_combiner = int (*)(std::size_t at, std::size_t wanted,
                                 std::size_t& done);

// Combines as far as key_block[key_pos, key_count) reaches.
void combine_from_key_block(std::size_t at, std::size_t wanted, std::size_t& done);

// A stretch from the key held in memory.
int combine_from_memory(std::size_t at, std::size_t wanted, std::size_t& done);

// Reads the whole input and writes it combined with the key stream;
// returns a transform result.
int xor_input_with_key_stream(stretch_combiner next_stretch);

}  // namespace cipher
