// Files and folders on the POSIX side.
#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "support.hpp"

namespace support {

temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmix-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root = pattern;
}

temp_dir::~temp_dir() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::string fixture_path(const std::string& name) { return std::string(FIXTURE_DIR) + "/" + name; }

bool file_exists(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

long long size_of(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

bool make_folder(const std::string& path) { return mkdir(path.c_str(), 0755) == 0; }

bool make_hard_link(const std::string& existing, const std::string& new_name) {
  return link(existing.c_str(), new_name.c_str()) == 0;
}

std::map<std::string, std::string> folder_snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return entries;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder;
    path += "/";
    path += name;
    struct stat status {};
    lstat(path.c_str(), &status);
    if (S_ISREG(status.st_mode)) {
      entries[name] = shown_bytes(read_file(path));
    } else if (S_ISLNK(status.st_mode)) {
      std::string target(4096, '\0');
      ssize_t length = readlink(path.c_str(), target.data(), target.size());
      target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
      entries[name] = "-> " + target;
    } else {
      entries[name] = S_ISFIFO(status.st_mode)  ? "fifo"
                      : S_ISDIR(status.st_mode) ? "folder"
                                                : "other";
    }
  }
  closedir(listing);
  return entries;
}

std::string read_to_end(int descriptor) {
  std::string bytes;
  char piece[4096];
  for (;;) {
    ssize_t count = read(descriptor, piece, sizeof piece);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return bytes;
    bytes.append(piece, static_cast<std::size_t>(count));
  }
}

bool keep_mount_private(std::string path) {
  while (true) {
    if (mount(nullptr, path.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
    if (errno != EINVAL || path == "/") return false;
    std::size_t slash = path.find_last_of('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace support
