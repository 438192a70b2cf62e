// The progress line on standard error's terminal. Written only while the
// run is in that terminal's foreground, checked before every write: a
// background job writing to its terminal would be stopped (SIGTTOU, under
// `stty tostop`) or would write over another job's screen. A stop signal
// clears the line first, so that the shell's prompt does not land after
// half a line.
#include "platform/progress_line.hpp"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/posix/job_control.hpp"
#include "platform/posix/retry.hpp"
#include "platform/signal_safe.hpp"

namespace platform {
namespace {

constexpr int SCREEN = STDERR_FILENO;

// The stops a person or the terminal sends; caught from the first line
// shown to the end of the transform.
constexpr std::array stop_signals = {SIGTSTP, SIGTTIN, SIGTTOU};
std::array<struct sigaction, stop_signals.size()> previous_stops{};
bool stops_caught = false;

// The columns the line takes on the screen now: what a clear overwrites.
volatile std::sig_atomic_t shown_width = 0;
// The terminal's width when the line was written, for a clear in a handler,
// where it cannot be asked.
volatile std::sig_atomic_t screen_columns = 0;
// A clear reaches this far past the line: the terminal echoes Ctrl-Z as
// "^Z" where the line ends before the stop comes.
constexpr std::size_t ECHO_ROOM = 2;

// A carriage return, the line, and blanks over what is left of a longer
// one before it (the two no wider than the longest line); or, to clear,
// blanks between two carriage returns.
std::array<char, 1 + PROGRESS_LINE_MAX> staged{};
std::array<char, 2 + PROGRESS_LINE_MAX + ECHO_ROOM> clearing{};

// Not in front when another process group has the terminal, nor when its
// foreground group is gone or outside the run's PID namespace (tcgetpgrp
// gives 0 then): nothing is written where it may not be seen as the run's.
VELMIX_SIGNAL_SAFE bool in_foreground() {
  pid_t foreground = ::tcgetpgrp(SCREEN);
  return foreground > 0 && foreground == ::getpgrp();
}

// Returns whether every byte was written.
VELMIX_SIGNAL_SAFE bool write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = posix::retry_interrupted(::write, SCREEN, data, size);
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

VELMIX_SIGNAL_SAFE void clear_shown() {
  auto width = static_cast<std::size_t>(shown_width);
  if (width == 0) return;
  shown_width = 0;
  // Never wider than a line is, and the clear's buffer holds.
  if (width > PROGRESS_LINE_MAX) width = PROGRESS_LINE_MAX;
  if (!in_foreground()) return;
  // Short of the last column, which would wrap.
  auto columns = static_cast<std::size_t>(screen_columns);
  std::size_t reach = width + ECHO_ROOM;
  if (columns > 0 && reach > columns - 1) reach = columns - 1;
  if (reach < width) reach = width;
  std::memset(clearing.data(), ' ', clearing.size());
  clearing[0] = '\r';
  clearing[reach + 1] = '\r';
  (void)write_all(clearing.data(), reach + 2);
}

// The handler of the stops: the line cleared, then the run stops as it
// would have without the handler; continued, it goes on where it was.
VELMIX_SIGNAL_SAFE void clear_then_stop(int signal_number) {
  int saved_errno = errno;
  clear_shown();
  (void)posix::stop_as_by_default(signal_number);
  errno = saved_errno;
}

sigset_t stops_set() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int signal_number : stop_signals) sigaddset(&stops, signal_number);
  return stops;
}

// A stop ignored by the parent stays ignored.
void catch_stops() {
  struct sigaction action {};
  action.sa_handler = clear_then_stop;
  action.sa_mask = stops_set();
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < stop_signals.size(); ++i) {
    if (::sigaction(stop_signals[i], &action, &previous_stops[i]) == 0 &&
        previous_stops[i].sa_handler == SIG_IGN)
      ::sigaction(stop_signals[i], &previous_stops[i], nullptr);
  }
  stops_caught = true;
}

void restore_stops() {
  if (!stops_caught) return;
  for (std::size_t i = 0; i < stop_signals.size(); ++i)
    ::sigaction(stop_signals[i], &previous_stops[i], nullptr);
  stops_caught = false;
}

// Whether the terminal edits lines and echoes them, as a shell leaves it:
// a full-screen program of the same job (a pager the output is piped to)
// puts it out of that mode while it draws, and a line would land on its
// screen.
bool terminal_edits_lines() {
  struct termios mode {};
  return ::tcgetattr(SCREEN, &mode) == 0 && (mode.c_lflag & ICANON) != 0 &&
         (mode.c_lflag & ECHO) != 0;
}

// The terminal's width in columns, or PROGRESS_LINE_MAX + 1 when it does
// not say.
std::size_t screen_width() {
  struct winsize size {};
  if (::ioctl(SCREEN, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return PROGRESS_LINE_MAX + 1;
  return size.ws_col;
}

}  // namespace

bool progress_line_wanted(handle input, handle output) {
  return ::isatty(SCREEN) && !::isatty(input) && !::isatty(output);
}

void show_progress_line(std::string_view text) {
  if (!stops_caught) catch_stops();
  // Blocked meanwhile: SIGTTOU, should the run be sent to the background
  // between the check and the write, lets the write through rather than
  // stop the run (as a terminal treats a blocked SIGTTOU); and a stop's
  // clear waits until the width it clears is the one on the screen.
  sigset_t stops = stops_set();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &stops, &previous);
  if (in_foreground() && terminal_edits_lines()) {
    std::size_t width = screen_width();
    screen_columns = static_cast<std::sig_atomic_t>(width);
    std::size_t length = text.size();
    if (length > PROGRESS_LINE_MAX) length = PROGRESS_LINE_MAX;
    // The last column left free: a character there would wrap the line on
    // some terminals, and a carriage return would no longer reach its start;
    // and room for the "^Z" the terminal echoes at its end, which a stop's
    // clear then reaches on the same row.
    std::size_t room = width > 1 + ECHO_ROOM + 1 ? width - 1 - ECHO_ROOM : width - 1;
    if (length > room) length = room;
    // Blanks over what is left of a longer line before, short of the last
    // column too: a terminal made narrower since shows no more of it.
    auto old_width = static_cast<std::size_t>(shown_width);
    std::size_t blanks = old_width > length ? old_width - length : 0;
    if (length + blanks > width - 1) blanks = width - 1 - length;
    staged[0] = '\r';
    std::memcpy(staged.data() + 1, text.data(), length);
    std::memset(staged.data() + 1 + length, ' ', blanks);
    // The wider of the two until the write is done: a clear at an ending
    // meanwhile covers both.
    shown_width = static_cast<std::sig_atomic_t>(length + blanks);
    if (write_all(staged.data(), 1 + length + blanks))
      shown_width = static_cast<std::sig_atomic_t>(length);
  }
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void clear_progress_line() {
  sigset_t stops = stops_set();
  sigset_t previous;
  ::sigprocmask(SIG_BLOCK, &stops, &previous);
  clear_shown();
  restore_stops();
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void clear_progress_line_at_end() {
  int saved_errno = errno;
  clear_shown();
  errno = saved_errno;
}

}  // namespace platform
