// The progress line on the console of standard error. Windows has no job
// control: a run on the console is always in its front, and nothing stops
// it. The line is plain ASCII, written with WriteFile, which the console
// takes in its own code page and which, in the console's event handler,
// takes no lock of the process that the stopped run could hold.
#include "platform/progress_line.hpp"

#include <windows.h>

#include <array>
#include <atomic>
#include <cstring>

#include "platform/signal_safe.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::is_console;
using windows::win32;

VELMIX_SIGNAL_SAFE HANDLE screen() { return ::GetStdHandle(STD_ERROR_HANDLE); }

// The columns the line takes on the screen now: what a clear overwrites.
// Read by the console's event handler, on a thread of its own.
std::atomic<std::size_t> shown_width{0};

// A carriage return, the line, and blanks over what is left of a longer
// one before it (the two no wider than the longest line).
std::array<char, 1 + PROGRESS_LINE_MAX> staged{};
std::array<char, 2 + PROGRESS_LINE_MAX> clearing{};

VELMIX_SIGNAL_SAFE bool write_all(HANDLE console, const char* data, std::size_t size) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(console, data, static_cast<DWORD>(size), &written, nullptr) || written == 0)
      return false;
    data += written;
    size -= written;
  }
  return true;
}

VELMIX_SIGNAL_SAFE void clear_shown() {
  std::size_t width = shown_width.exchange(0);
  if (width == 0) return;
  // Never wider than a line is, and the clear's buffer holds.
  if (width > PROGRESS_LINE_MAX) width = PROGRESS_LINE_MAX;
  for (std::size_t i = 0; i < width + 2; ++i) clearing[i] = ' ';
  clearing[0] = '\r';
  clearing[width + 1] = '\r';
  (void)write_all(screen(), clearing.data(), width + 2);
}

// The console's width in columns, or PROGRESS_LINE_MAX + 1 when it does
// not say.
std::size_t screen_width() {
  CONSOLE_SCREEN_BUFFER_INFO shown{};
  if (!::GetConsoleScreenBufferInfo(screen(), &shown) || shown.dwSize.X <= 0)
    return PROGRESS_LINE_MAX + 1;
  return static_cast<std::size_t>(shown.dwSize.X);
}

}  // namespace

bool progress_line_wanted(handle input, handle output) {
  return is_console(screen()) && !is_console(win32(input)) && !is_console(win32(output));
}

void show_progress_line(std::string_view text) {
  std::size_t width = screen_width();
  std::size_t length = text.size();
  if (length > PROGRESS_LINE_MAX) length = PROGRESS_LINE_MAX;
  // The last column left free: a character there moves the cursor to the
  // next row, where a carriage return no longer reaches the line's start.
  if (length > width - 1) length = width - 1;
  std::size_t old_width = shown_width;
  std::size_t blanks = old_width > length ? old_width - length : 0;
  staged[0] = '\r';
  std::memcpy(staged.data() + 1, text.data(), length);
  std::memset(staged.data() + 1 + length, ' ', blanks);
  // The wider of the two until the write is done: a clear at an ending
  // meanwhile covers both.
  shown_width = length + blanks;
  if (write_all(screen(), staged.data(), 1 + length + blanks)) shown_width = length;
}

void clear_progress_line() { clear_shown(); }

void clear_progress_line_at_end() { clear_shown(); }

}  // namespace platform
