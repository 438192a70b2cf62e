// Messages on standard output, or standard error: in UTF-16 on the console,
// as bytes into a pipe or a file.
#include "platform/console.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/files.hpp"
#include "platform/windows/console.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::is_console;

HANDLE screen() { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

bool messages_to_error = false;

// The bytes of a UTF-8 character that a write ended in the middle of, kept
// for the next: a name is written in pieces.
std::array<char, 4> carried;
std::size_t carried_count = 0;
// Text on its way to the console, and the same in UTF-16.
std::array<char, 512> staged;
std::array<wchar_t, 512> wide;

// The length of the longest start of `text` that ends on a whole character;
// what is left is at most three bytes.
std::size_t whole_characters(const char* text, std::size_t size) {
  std::size_t lead = size;
  while (lead > 0 && size - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80)
    --lead;
  if (lead == 0) return size;
  auto first = static_cast<unsigned char>(text[lead - 1]);
  std::size_t needed = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
  return size - (lead - 1) < needed ? lead - 1 : size;
}

int write_wide(HANDLE console, std::size_t count) {
  const wchar_t* at = wide.data();
  while (count > 0) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, at, static_cast<DWORD>(count), &written, nullptr) || written == 0)
      return -1;
    at += written;
    count -= written;
  }
  return 0;
}

// The console takes UTF-16, whatever its code page: names of any language
// and the page's frame are shown as they are.
int write_console(HANDLE console, std::string_view text) {
  while (!text.empty()) {
    std::memcpy(staged.data(), carried.data(), carried_count);
    std::size_t taken = std::min(text.size(), staged.size() - carried_count);
    std::memcpy(staged.data() + carried_count, text.data(), taken);
    text.remove_prefix(taken);
    std::size_t size = carried_count + taken;
    std::size_t whole = whole_characters(staged.data(), size);
    carried_count = size - whole;
    std::memcpy(carried.data(), staged.data() + whole, carried_count);
    if (whole == 0) continue;
    int count = ::MultiByteToWideChar(CP_UTF8, 0, staged.data(), static_cast<int>(whole),
                                      wide.data(), static_cast<int>(wide.size()));
    if (count <= 0 || write_wide(console, static_cast<std::size_t>(count)) != 0) return -1;
  }
  return 0;
}

}  // namespace

namespace windows {

int write_to(HANDLE file, std::string_view text) {
  if (is_console(file)) return write_console(file, text);
  // WriteFile adds no carriage return before a line feed, as a C runtime in
  // text mode would.
  return write_bytes(ours(file),
                     std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

HANDLE message_screen() {
  return ::GetStdHandle(messages_to_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

}  // namespace windows

int write_text(std::string_view text) { return windows::write_to(windows::message_screen(), text); }

void send_messages_to_standard_error() { messages_to_error = true; }

// On the console the page goes through UTF-8 into UTF-16. Into a pipe or a
// file it stays in code page 437 bytes, as the program always wrote it.
charset console_charset() { return is_console(screen()) ? charset::utf8 : charset::cp437; }

bool console_is_interactive() {
  return is_console(::GetStdHandle(STD_INPUT_HANDLE)) && is_console(screen());
}

int clear_screen() {
  HANDLE out = screen();
  if (!is_console(out)) return 0;
  CONSOLE_SCREEN_BUFFER_INFO shown{};
  if (!::GetConsoleScreenBufferInfo(out, &shown)) return -1;
  // Filled rather than cleared by escape sequences, which the console host
  // may count as printed characters, scrolling the page by a row.
  COORD top{0, shown.srWindow.Top};
  DWORD cells = static_cast<DWORD>(shown.dwSize.X) *
                static_cast<DWORD>(shown.srWindow.Bottom - shown.srWindow.Top + 1);
  DWORD done = 0;
  if (!::FillConsoleOutputCharacterW(out, L' ', cells, top, &done) ||
      !::FillConsoleOutputAttribute(out, shown.wAttributes, cells, top, &done) ||
      !::SetConsoleCursorPosition(out, top))
    return -1;
  return 0;
}

}  // namespace platform
