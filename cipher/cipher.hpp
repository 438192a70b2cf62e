// The cipher engine: every input byte is combined through XOR with the next
// byte of a key stream, raised by KEY_OFFSET. Encoding and decoding are the
// same operation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/files.hpp"

namespace cipher {

constexpr std::size_t BLOCK_SIZE = 8192;
// The most bytes a typed password holds (front/entry_editor.cpp ignores
// keys past it); its buffers have room for a terminating zero too.
constexpr std::size_t TEXT_MAX = 80;

// Added modulo 256 to every key byte. Every file ever encoded depends on this
// value: changing it makes them undecodable.
constexpr unsigned char KEY_OFFSET = 0x5A;

extern std::array<unsigned char, BLOCK_SIZE> in_block;
extern std::array<unsigned char, BLOCK_SIZE> out_block;

extern platform::handle in_handle;
extern platform::handle out_handle;
extern platform::handle key_handle;

// Zero-terminated; the key stream of password mode.
extern std::array<unsigned char, TEXT_MAX + 1> password;

// How a transform ends: done, or the step that failed.
enum class transform_result {
  done,
  input_read_failed,
  output_write_failed,
  key_read_failed,
  key_rewind_failed,
  output_empty_failed,
};

// Transform all of in_handle into out_handle.
transform_result xor_with_password();
transform_result xor_with_key_file();

}  // namespace cipher
