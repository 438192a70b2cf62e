// File names in messages, from the UTF-8 the command line was turned into.
#include "platform/names.hpp"

#include <windows.h>

#include <array>

#include "platform/console.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

// A name's characters, and those shown of it.
std::array<wchar_t, windows::WIDE_NAME_MAX> name_characters;
std::array<char, 3 * windows::WIDE_NAME_MAX> shown_name;

}  // namespace

int write_name(const char* name) {
  // The name came from the UTF-16 command line: its characters are whole.
  // Each control character, C1 included, becomes '?'.
  int count = ::MultiByteToWideChar(CP_UTF8, 0, name, -1, name_characters.data(),
                                    static_cast<int>(name_characters.size()));
  if (count <= 1) return write_text("?");
  std::array<WORD, 1> type{};
  for (int i = 0; i < count - 1; ++i) {
    wchar_t& character = name_characters[static_cast<std::size_t>(i)];
    if (::GetStringTypeW(CT_CTYPE1, &character, 1, type.data()) == 0 || (type[0] & C1_CNTRL) != 0 ||
        (character >= 0x80 && character <= 0x9F))
      character = L'?';
  }
  int size = ::WideCharToMultiByte(CP_UTF8, 0, name_characters.data(), count - 1, shown_name.data(),
                                   static_cast<int>(shown_name.size()), nullptr, nullptr);
  if (size <= 0) return -1;
  return write_text(std::string_view(shown_name.data(), static_cast<std::size_t>(size)));
}

}  // namespace platform
