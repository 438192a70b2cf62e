// The progress line: how far a long run is, for a person at the terminal,
// on one line of standard error that is written over itself and leaves no
// trace.
#pragma once

#include <string_view>

#include "platform/files.hpp"
#include "platform/signal_safe.hpp"

namespace platform {

// The most characters the line holds: under 80, so that it never wraps on
// a terminal of 80 columns.
constexpr std::size_t PROGRESS_LINE_MAX = 78;

// Returns whether the line may be shown in this run at all: standard error
// is a terminal (the console on Windows), and neither `input` nor `output`
// is a terminal, whose keys or text the line would mix with. Asked once, at
// the transform's start; whether the run is in the terminal's foreground
// is asked again before every write.
bool progress_line_wanted(handle input, handle output);

// Writes `text` (printable, at most PROGRESS_LINE_MAX characters; cut to
// the terminal's width) over the line shown before, when the run is in the
// foreground of standard error's terminal; nothing otherwise, and never
// anything that would stop the run (SIGTTOU). From the first line on, a
// stop (SIGTSTP) clears the line before the run stops; the next line after
// `fg` shows it again. A failed write is not retried: the line is only a
// help, and the next one comes soon.
void show_progress_line(std::string_view text);

// Clears the line when one is shown, leaving the cursor at the start of its
// row, and lets go of the stop: the run is at its end.
void clear_progress_line();

// The same at an ending, in its handler (catch_endings).
VELMIX_SIGNAL_SAFE void clear_progress_line_at_end();

}  // namespace platform
