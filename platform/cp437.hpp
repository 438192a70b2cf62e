// Code page 437 shown in the console's own character set.
#pragma once

#include <cstddef>
#include <span>

namespace platform {

enum class charset { ascii, utf8, cp437 };

// The longest rendering of one code page 437 byte, in bytes.
constexpr std::size_t RENDERED_MAX = 3;

// Returns the length of the rendering of `byte`, written into `out`.
std::size_t render_cp437(unsigned char byte, charset target, std::span<char, RENDERED_MAX> out);

}  // namespace platform
