/*
 * Holds the single set of blocks, handles and password the transforms work on, so only one can run
 * at a time.
 */
#include "cipher/cipher.hpp"

namespace cipher {

std::array<unsigned char, BLOCK_SIZE> in_block;
std::array<unsigned char, BLOCK_SIZE> out_block;

platform::handle in_handle = platform::NO_HANDLE;
platform::handle out_handle = platform::NO_HANDLE;
platform::handle key_handle = platform::NO_HANDLE;

std::array<unsigned char, TEXT_MAX + 1> password;

}  // namespace cipher
