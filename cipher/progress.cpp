// The progress line's text and its timing: a line once the transform has
// lasted a second, then one every quarter of a second at most.
#include "cipher/progress.hpp"

#include <array>
#include <cstddef>

#include "cipher/cipher.hpp"
#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "platform/progress_line.hpp"

namespace cipher {
namespace {

constexpr std::uint64_t KIB = 1024;
constexpr std::array<const char*, 3> UNITS = {" KiB", " MiB", " GiB"};

bool wanted = false;
std::int64_t started_ms = 0;
std::int64_t next_line_ms = 0;
// The input's bytes still to come at the start, or -1 when unknown.
std::int64_t total_bytes = -1;

// Room for the longest line of any sizes; the platform shows at most
// platform::PROGRESS_LINE_MAX of it.
std::array<char, 128> line{};
std::size_t line_length = 0;

void append(const char* text) {
  for (; *text != '\0' && line_length < line.size(); ++text) line[line_length++] = *text;
}

// At least `digits` digits, with leading zeros.
void append_number(std::uint64_t value, int digits = 1) {
  std::array<char, 24> reversed{};
  std::size_t count = 0;
  do {
    reversed[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || static_cast<int>(count) < digits);
  while (count > 0 && line_length < line.size()) line[line_length++] = reversed[--count];
}

void append_size(std::uint64_t bytes) {
  if (bytes < KIB) {
    append_number(bytes);
    append(" B");
    return;
  }
  std::size_t unit = 0;
  std::uint64_t scale = KIB;
  while (unit + 1 < UNITS.size() && bytes / scale >= KIB) {
    scale *= KIB;
    ++unit;
  }
  // Whole units and tenths, without the product that would overflow.
  append_number(bytes / scale);
  append(".");
  append_number(bytes % scale * 10 / scale);
  append(UNITS[unit]);
}

void append_duration(std::uint64_t seconds) {
  std::uint64_t hours = seconds / 3600;
  if (hours > 0) {
    append_number(hours);
    append(":");
  }
  append_number(seconds / 60 % 60, hours > 0 ? 2 : 1);
  append(":");
  append_number(seconds % 60, 2);
}

}  // namespace

std::string_view progress_text(std::uint64_t done, std::int64_t total, std::int64_t elapsed_ms) {
  line_length = 0;
  // A total the input has outgrown (a file still written to) is no longer
  // known.
  bool known = total >= 0 && done <= static_cast<std::uint64_t>(total);
  append_size(done);
  if (known) {
    append(" of ");
    append_size(static_cast<std::uint64_t>(total));
    append(", ");
    append_number(total == 0 ? 100
                             : static_cast<std::uint64_t>(static_cast<double>(done) * 100.0 /
                                                          static_cast<double>(total)));
    append("%");
  }
  double seconds = static_cast<double>(elapsed_ms > 0 ? elapsed_ms : 1) / 1000.0;
  double rate = static_cast<double>(done) / seconds;
  append(", ");
  append_size(static_cast<std::uint64_t>(rate));
  append("/s");
  if (known && rate >= 1.0) {
    double left = static_cast<double>(static_cast<std::uint64_t>(total) - done) / rate;
    // Whole seconds, rounded up: a run never ends later than it says.
    auto whole = static_cast<std::uint64_t>(left);
    if (static_cast<double>(whole) < left) ++whole;
    append(", ");
    append_duration(whole);
    append(" left");
  }
  return {line.data(), line_length};
}

void start_progress() {
  wanted = platform::progress_line_wanted(in_handle, out_handle);
  if (!wanted) return;
  started_ms = platform::milliseconds_now();
  next_line_ms = started_ms + PROGRESS_FIRST_MS;
  total_bytes = -1;
  if (platform::is_regular_file(in_handle)) {
    // Standard input may start further on in its file (`{ read; velmix - ...; } < f`).
    platform::file_offset size = platform::file_size(in_handle);
    platform::file_offset position = platform::file_position(in_handle);
    if (size >= 0 && position >= 0 && size >= position) total_bytes = size - position;
  }
}

void note_progress(std::uint64_t done) {
  if (!wanted) return;
  std::int64_t now = platform::milliseconds_now();
  if (now < next_line_ms) return;
  next_line_ms = now + PROGRESS_EVERY_MS;
  platform::show_progress_line(progress_text(done, total_bytes, now - started_ms));
}

void end_progress() {
  if (!wanted) return;
  platform::clear_progress_line();
  wanted = false;
}

}  // namespace cipher
