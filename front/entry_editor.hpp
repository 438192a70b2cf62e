// How one key changes a password entry being typed. Apart from the reads so
// that the tests and the fuzzer can feed it any keys.
#pragma once

#include <array>
#include <cstddef>

#include "cipher/cipher.hpp"

namespace front {

using entry = std::array<unsigned char, cipher::TEXT_MAX + 1>;

// The entry typed so far is buffer[0, position). Enter (13) ends it with a
// zero byte at `position` and returns true. Backspace (8) takes back one
// byte or, with `whole_characters`, one UTF-8 character. Any other key is
// stored while the entry holds fewer than TEXT_MAX bytes, and ignored past
// that.
bool take_entry_key(entry& buffer, std::size_t& position, unsigned char key, bool whole_characters);

}  // namespace front
