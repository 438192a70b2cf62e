// The output's guard: the output is opened so that nobody else may rename or
// remove it, and found again by its handle. With one name it is marked for
// deletion from its first write on, so that it goes even when the process
// is killed, and the mark is taken back once it is complete; with more, a
// failure cuts it back to length zero.
#include "platform/output_guard.hpp"

#include <windows.h>

#include <atomic>

#include "platform/signal_safe.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::win32;

// How a failure cleans the output up once the guard is armed.
constexpr int LEAVE = 0;   // not armed, or nothing to clean
constexpr int REMOVE = 1;  // marked for deletion, gone when its last handle closes
constexpr int CUT = 2;     // back to length zero, names kept

// Set before the guard is armed; read by the console's event handler, on a
// thread of its own, only after it.
handle output = NO_HANDLE;
// Survives the run's close of its handle, so that the mark can be taken
// back, or the file cut, after it.
HANDLE own_copy = INVALID_HANDLE_VALUE;
std::atomic<int> armed{LEAVE};
// The output is standard output, which the run did not make.
bool given = false;

VELMIX_SIGNAL_SAFE bool mark_for_deletion(HANDLE file, bool marked) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = marked ? TRUE : FALSE;
  return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

VELMIX_SIGNAL_SAFE int cut_to_zero(HANDLE file) {
  FILE_END_OF_FILE_INFO end{};
  return ::SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0 ? 0 : -1;
}

// One link: deleting it deletes the file. With more, only the name it was
// opened by would go, and the partial file stay under the others.
VELMIX_SIGNAL_SAFE bool only_name(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION information{};
  return ::GetFileInformationByHandle(file, &information) != 0 && information.nNumberOfLinks == 1;
}

// Runs in the console's event handler too (clean_up_output_at_end).
VELMIX_SIGNAL_SAFE int clean_up() {
  int way = armed.load();
  if (way == LEAVE) return 0;
  // Asked again: a link may have been made since the guard armed. The mark
  // is set once more, since the run may have been taking it back.
  if (way == REMOVE && only_name(own_copy) && mark_for_deletion(own_copy, true)) return 0;
  if (way == REMOVE) mark_for_deletion(own_copy, false);
  return cut_to_zero(own_copy);
}

}  // namespace

handle open_output(const char* name, handle model) {
  // Shared with nobody who could rename or remove it (open_for_writing), the
  // file is found again by its handle alone.
  handle file = open_for_writing(name, model);
  if (file == NO_HANDLE) return NO_HANDLE;
  if (is_regular_file(file) &&
      !::DuplicateHandle(::GetCurrentProcess(), win32(file), ::GetCurrentProcess(), &own_copy, 0,
                         FALSE, DUPLICATE_SAME_ACCESS)) {
    close_file(file);
    return NO_HANDLE;
  }
  output = file;
  return file;
}

void adopt_output(handle file) {
  output = file;
  given = true;
}

int start_output(handle file) {
  if (output == NO_HANDLE || file != output) return empty_file(file);
  if (given) return 0;
  // A device or a pipe has nothing to empty and nothing to take back.
  if (!is_regular_file(file)) return 0;
  // Armed before the mark and the cut: an event during them must find an
  // output to clean up, not leave an existing one emptied.
  armed = only_name(win32(file)) ? REMOVE : CUT;
  // Marked, the file goes even when the process is killed. Without the
  // right to delete it (the open could not get it) it is cut instead.
  if (armed == REMOVE && !mark_for_deletion(win32(file), true)) armed = CUT;
  if (cut_to_zero(win32(file)) != 0) {
    if (armed == REMOVE) mark_for_deletion(win32(file), false);
    armed = LEAVE;
    return -1;
  }
  return 0;
}

int drop_output() {
  int result = clean_up();
  // Disarmed only now, so that an event meanwhile still cleans up; the mark
  // stays, and keep_output no longer takes it back.
  armed = LEAVE;
  return result;
}

int keep_output() {
  int result = 0;
  // The mark is taken back before the guard lets go: an event in between
  // sets it again.
  if (armed == REMOVE && !mark_for_deletion(own_copy, false)) result = -1;
  armed = LEAVE;
  if (own_copy != INVALID_HANDLE_VALUE && !::CloseHandle(own_copy)) result = -1;
  own_copy = INVALID_HANDLE_VALUE;
  output = NO_HANDLE;
  given = false;
  return result;
}

void clean_up_output_at_end() { clean_up(); }

}  // namespace platform
