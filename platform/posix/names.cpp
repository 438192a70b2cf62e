#include "platform/names.hpp"

#include <array>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string_view>

#include "platform/console.hpp"

namespace platform {

int write_name(const char* name) {
  // The locale is taken from the environment there, once.
  (void)console_charset();
  std::array<char, 256> shown;
  std::size_t used = 0;
  int result = 0;
  std::mbstate_t state{};
  std::size_t left = std::strlen(name);
  while (left > 0) {
    if (shown.size() - used < MB_LEN_MAX) {
      if (write_text(std::string_view(shown.data(), used)) != 0) result = -1;
      used = 0;
    }
    wchar_t character = 0;
    std::size_t length = std::mbrtowc(&character, name, left, &state);
    if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2)) {
      // No character starts at this byte (or none is complete before the
      // end): it alone is shown as '?', and the next one starts afresh.
      state = std::mbstate_t{};
      length = 1;
      shown[used++] = '?';
    } else if (std::iswprint(static_cast<std::wint_t>(character)) != 0) {
      std::memcpy(shown.data() + used, name, length);
      used += length;
    } else {
      shown[used++] = '?';
    }
    name += length;
    left -= length;
  }
  if (write_text(std::string_view(shown.data(), used)) != 0) result = -1;
  return result;
}

}  // namespace platform
