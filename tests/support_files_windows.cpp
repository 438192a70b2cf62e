// Files and folders on the Windows side, and the names of the test
// programs' folder.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "support.hpp"
#include "support_windows_internal.hpp"

namespace support {
namespace detail {

std::wstring wide(const std::string& utf8) {
  // The conversion call rejects a length of zero, so empty text is answered here.
  if (utf8.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The first call, with no buffer, only returns the size needed. As the length is passed
  // explicitly, no terminating null is counted and the string has exactly the converted size.
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), result.data(), size);
  return result;
}

// The reverse of wide, with the same two calls: measure, then convert.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                      nullptr, nullptr);
  return result;
}

std::filesystem::path own_folder() {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A name that does not fit is cut and the buffer's full size returned, so only a smaller
    // length proves it complete. Otherwise the buffer doubles, from 260 to 520 and so on, and the
    // call is repeated.
    if (length < name.size()) {
      name.resize(length);
      break;
    }
    name.resize(name.size() * 2);
  }
  return std::filesystem::path(name).parent_path();
}

}  // namespace detail

using detail::own_folder;
using detail::utf8;
using detail::wide;

std::string beside_tests(const std::string& name) { return (own_folder() / name).string(); }

std::string fixture_path(const std::string& name) {
  // Joining with an absolute FIXTURE_DIR replaces the test programs' folder; a relative one is
  // taken from there, not from the current folder.
  return (own_folder() / FIXTURE_DIR / name).string();
}

temp_dir::temp_dir() {
  // Shared by all temp_dir objects of the process and atomic, so two threads never draw the same
  // number. The process id in the name keeps apart test programs running at once.
  static std::atomic<unsigned> made{0};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (;;) {
    std::filesystem::path candidate =
        base / ("velmix-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(made++) + "-" + std::to_string(GetTickCount64()));
    // Creating fails if the name is taken, so success proves the folder is new, with no separate
    // check beforehand.
    if (CreateDirectoryW(candidate.wstring().c_str(), nullptr)) {
      root = candidate.string();
      return;
    }
    // Only a taken name is worth another try with the next number; any other error would repeat
    // forever.
    if (GetLastError() != ERROR_ALREADY_EXISTS) std::abort();
  }
}

temp_dir::~temp_dir() {
  // As the error goes here, a failed removal, for instance of a file still open, does not throw
  // out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

bool file_exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool make_folder(const std::string& path) {
  return CreateDirectoryW(wide(path).c_str(), nullptr) != 0;
}

bool make_hard_link(const std::string& existing, const std::string& new_name) {
  // CreateHardLinkW takes the new name first, the reverse of this function's own order.
  return CreateHardLinkW(wide(new_name).c_str(), wide(existing).c_str(), nullptr) != 0;
}

std::map<std::string, std::string> folder_snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  // With the error code given, a folder that cannot be opened yields no entries instead of an
  // exception, so the map is empty.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string name = utf8(entry.path().filename().wstring());
    if (entry.is_directory())
      entries[name] = "folder";
    else if (entry.is_regular_file())
      entries[name] = shown_bytes(read_file(entry.path().string()));
    else
      entries[name] = "other";
  }
  return entries;
}

long long size_of(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Two names lead to the same file when the volume serial number and both halves of the file index
// agree, as they do for hard links. If either name cannot be opened or queried, the answer is
// false.
bool same_file_index(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION first{}, second{};
  auto identify = [](const std::string& path, BY_HANDLE_FILE_INFORMATION& information) {
    // Asking only for attributes and sharing everything lets this open a file that another handle
    // is reading or writing.
    HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool known = GetFileInformationByHandle(file, &information) != 0;
    CloseHandle(file);
    return known;
  };
  return identify(a, first) && identify(b, second) &&
         first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
         first.nFileIndexHigh == second.nFileIndexHigh &&
         first.nFileIndexLow == second.nFileIndexLow;
}

}  // namespace support
