// How far the transform is, for the progress line (platform/progress_line.hpp).
// Internal to the cipher engine.
#pragma once

#include <cstdint>
#include <string_view>

namespace cipher {

// The blocks between two looks at the clock: at 8 KiB a block, one look per
// 128 KiB, a few thousand a second at the speed of memory, several a
// second even from a slow disk.
constexpr unsigned PROGRESS_BLOCKS = 16;
// The transform's time before the first line, and the least between two.
constexpr std::int64_t PROGRESS_FIRST_MS = 1000;
constexpr std::int64_t PROGRESS_EVERY_MS = 250;

// At the transform's start: whether a line may be shown at all, the clock,
// and the bytes to come when the input is a regular file.
void start_progress();

// After every PROGRESS_BLOCKS blocks, with the bytes written so far: a new
// line when the time has come for one.
void note_progress(std::uint64_t done);

// At the transform's end, before anything else is written: no trace left.
void end_progress();

// Returns the line for `done` bytes after `elapsed_ms`, of `total` bytes
// when that is known (0 or more): the bytes done, then, with a total, that
// total and the share done; the rate; and, with a total, the time left.
// Sizes in B, KiB, MiB or GiB with one decimal, cut rather than rounded up.
// Valid until the next call.
std::string_view progress_text(std::uint64_t done, std::int64_t total, std::int64_t elapsed_ms);

}  // namespace cipher
