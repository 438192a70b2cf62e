// The combining step of the transform. Internal to the cipher engine.
#pragma once

#include <cstddef>

namespace cipher {

// result[i] = data[i] XOR ((key[i] + KEY_OFFSET) mod 256) for each i below
// count; the three arrays do not overlap.
void combine(const unsigned char* data, const unsigned char* key, unsigned char* result,
             std::size_t count);

}  // namespace cipher
