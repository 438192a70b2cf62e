#include <windows.h>

#include <array>
#include <cstddef>

#include "platform/arguments.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

// A command line holds at most 32767 UTF-16 units; each becomes at most
// three bytes of UTF-8 (a surrogate pair, two units, four), and each
// argument but the last takes at least one blank and a zero byte.
constexpr std::size_t LINE_MAX = windows::WIDE_NAME_MAX;
constexpr std::size_t ARGUMENTS_MAX = LINE_MAX / 2 + 2;

std::array<wchar_t, LINE_MAX> argument;
std::array<char, 4 * LINE_MAX> utf8_text;
std::array<char*, ARGUMENTS_MAX + 1> utf8_arguments;

bool is_blank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Reads one argument at `at` into `argument` as the C runtime splits a
// command line: blanks end it outside double quotes; 2n backslashes before a
// quote give n and the quote opens or closes; 2n+1 give n and a quote; "" in
// quotes gives a quote. The program's name, first, is taken up to a blank,
// or between quotes, with no backslash rule. Returns its length.
std::size_t next_argument(const wchar_t*& at, bool program_name) {
  std::size_t length = 0;
  bool quoted = false;
  while (*at != L'\0' && length < argument.size() - 1) {
    if (program_name) {
      if (*at == L'"') {
        quoted = !quoted;
      } else if (is_blank(*at) && !quoted) {
        break;
      } else {
        argument[length++] = *at;
      }
      ++at;
      continue;
    }
    std::size_t backslashes = 0;
    while (at[backslashes] == L'\\') ++backslashes;
    if (at[backslashes] == L'"') {
      for (std::size_t i = 0; i < backslashes / 2 && length < argument.size() - 1; ++i)
        argument[length++] = L'\\';
      at += backslashes;
      if (backslashes % 2 == 1) {
        argument[length++] = L'"';
      } else if (quoted && at[1] == L'"') {
        argument[length++] = L'"';
        ++at;
      } else {
        quoted = !quoted;
      }
      ++at;
      continue;
    }
    if (backslashes > 0) {
      for (std::size_t i = 0; i < backslashes && length < argument.size() - 1; ++i)
        argument[length++] = L'\\';
      at += backslashes;
      continue;
    }
    if (is_blank(*at) && !quoted) break;
    argument[length++] = *at++;
  }
  return length;
}

}  // namespace

std::span<char*> command_line(int argc, char** argv) {
  (void)argc;
  (void)argv;
  const wchar_t* at = ::GetCommandLineW();
  std::size_t count = 0;
  std::size_t used = 0;
  for (;;) {
    if (count > 0)
      while (is_blank(*at)) ++at;
    if (*at == L'\0' && count > 0) break;
    if (count == ARGUMENTS_MAX) return {};
    std::size_t length = next_argument(at, count == 0);
    int bytes = 0;
    if (length > 0) {
      bytes = ::WideCharToMultiByte(
          CP_UTF8, 0, argument.data(), static_cast<int>(length), utf8_text.data() + used,
          static_cast<int>(utf8_text.size() - used - 1), nullptr, nullptr);
      if (bytes <= 0) return {};
    }
    utf8_arguments[count++] = utf8_text.data() + used;
    used += static_cast<std::size_t>(bytes);
    utf8_text[used++] = '\0';
    if (used >= utf8_text.size()) return {};
    if (*at == L'\0') break;
  }
  utf8_arguments[count] = nullptr;
  return std::span(utf8_arguments.data(), count);
}

}  // namespace platform
