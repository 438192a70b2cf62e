#include <algorithm>
#include <cstring>

#include "cipher/cipher.hpp"
#include "cipher/key_stream.hpp"

namespace cipher {

int xor_with_password() {
  reset_key_stream();
  auto length = static_cast<std::size_t>(
      std::find(password.begin(), password.end() - 1, 0) - password.begin());
  std::copy_n(password.begin(), length, key_block.begin());
  // An empty password's stream is its terminating zero, over and over.
  repeat_key_in_memory(length == 0 ? 1 : length);
  int result = xor_input_with_key_stream(combine_from_memory);
  // key_block now holds copies of the password; do not leave them around.
  ::explicit_bzero(key_block.data(), key_block.size());
  return result;
}

}  // namespace cipher
