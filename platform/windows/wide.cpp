#include "platform/windows/wide.hpp"

namespace platform::windows {

bool widen(const char* name, std::span<wchar_t> wide) {
  // Names come from the command line, converted from UTF-16 already; a byte
  // that is not UTF-8 cannot name a file here and is refused, not guessed.
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, wide.data(),
                               static_cast<int>(wide.size())) > 0;
}

bool is_console(HANDLE file) {
  DWORD mode = 0;
  return ::GetConsoleMode(file, &mode) != 0;
}

}  // namespace platform::windows
