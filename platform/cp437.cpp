#include "platform/cp437.hpp"

#include <array>
#include <cstring>

namespace platform {
namespace {

// Bytes 128 to 255 of code page 437 in UTF-8.
constexpr std::array<const char*, 128> utf8_upper_half = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

// An ASCII stand-in that keeps each box-drawing character one column wide.
char ascii_for(unsigned char byte) {
  if (byte < 128) return static_cast<char>(byte);
  switch (byte) {
    case 0xC4: return '-';
    case 0xCD: return '=';
    case 0xB3:
    case 0xBA: return '|';
    default: break;
  }
  // Plain lines have returned above, so corners, tees and crosses are left: 0xC9 gives '+', while
  // the block 0xDB falls through to '?'.
  if (byte >= 0xB3 && byte <= 0xDA) return '+';
  return '?';
}

}  // namespace

std::size_t render_cp437(unsigned char byte, charset target, std::span<char, RENDERED_MAX> out) {
  // Control bytes such as a newline pass through here too, whatever the target.
  if (byte < 128 || target == charset::cp437) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  if (target == charset::ascii) {
    out[0] = ascii_for(byte);
    return 1;
  }
  // The table starts at byte 128: 0xE1 is entry 97, two bytes long in UTF-8.
  const char* rendering = utf8_upper_half[byte - 128];
  std::size_t length = std::strlen(rendering);
  // Fits because no entry is longer than RENDERED_MAX; a longer one would overrun `out`.
  std::memcpy(out.data(), rendering, length);
  return length;
}

}  // namespace platform
