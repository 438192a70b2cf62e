// The standard handles as the run was given them, and what holds the place
// of one that was missing.
#include "platform/standard_streams.hpp"

#include <windows.h>

#include <array>

#include "platform/windows/file_identity.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

// Standard input, output and error that were missing when the run started.
std::array<bool, 3> closed_at_start{};

bool is_open(HANDLE file) {
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  return ::GetFileType(file) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

}  // namespace

int open_standard_descriptors() {
  constexpr std::array<DWORD, 3> standard = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (std::size_t i = 0; i < standard.size(); ++i) {
    DWORD which = standard[i];
    if (is_open(::GetStdHandle(which))) continue;
    closed_at_start[i] = true;
    // A closed output holds no handle at all, which no file opened later can
    // become: a text for it fails at once, as on POSIX. Closed input reads
    // as ended.
    if (which != STD_INPUT_HANDLE) {
      if (!::SetStdHandle(which, nullptr)) return -1;
      continue;
    }
    HANDLE null_device = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (null_device == INVALID_HANDLE_VALUE || !::SetStdHandle(which, null_device)) return -1;
  }
  return 0;
}

handle standard_input() {
  return closed_at_start[0] ? NO_HANDLE : windows::ours(::GetStdHandle(STD_INPUT_HANDLE));
}

handle standard_output() {
  return closed_at_start[1] ? NO_HANDLE : windows::ours(::GetStdHandle(STD_OUTPUT_HANDLE));
}

// Proved, not alike: the run writes to standard output in the name's place.
bool names_standard_output(const char* name) {
  return windows::compare_with_name(name, ::GetStdHandle(STD_OUTPUT_HANDLE)) ==
         windows::sameness::same;
}

}  // namespace platform
