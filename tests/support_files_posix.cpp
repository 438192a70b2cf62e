// Files and folders on the POSIX side.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support.hpp"

namespace support {

// Makes, inspects and changes files and folders through POSIX calls. A temp_dir owns its folder
// from construction to destruction, while the functions take plain paths and work inside such a
// folder or elsewhere. A failure mostly comes back as false, -1 or an empty result, but a temp_dir
// that cannot be made aborts the process, since a test could not go on without it.
temp_dir::temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmix-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  root = pattern;
}

temp_dir::~temp_dir() {
  // With an error code, remove_all reports a failure instead of throwing, which in a destructor
  // would end the process.
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::string fixture_path(const std::string& name) { return std::string(FIXTURE_DIR) + "/" + name; }

bool file_exists(const std::string& path) {
  struct stat status {};
  // lstat looks at the name itself, so a symlink whose target is gone still exists here, while
  // size_of follows it and gives -1.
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
    // If the entry vanished since readdir, status stays zeroed and the entry is listed as "other".
    lstat(path.c_str(), &status);
    if (S_ISREG(status.st_mode)) {
      entries[name] = shown_bytes(read_file(path));
    } else if (S_ISLNK(status.st_mode)) {
      std::string target(4096, '\0');
      // readlink adds no terminating NUL, so its count sets the string's length; a failure leaves
      // "-> " alone.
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

bool rewrite_in_place(const std::string& path, off_t at, bool time_put_back) {
  struct stat before {};
  if (stat(path.c_str(), &before) != 0) return false;
  // A change within the clock's step of the one before would leave the
  // times as they were: a file beside it shows when the clock has moved on.
  std::string probe = path + ".clock";
  for (int tries = 0;; ++tries) {
    int file = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    struct stat now {};
    bool stamped = file >= 0 && fstat(file, &now) == 0;
    if (file >= 0) close(file);
    if (!stamped || tries == 5000) return false;
    if (now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  unlink(probe.c_str());
  int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (file < 0) return false;
  unsigned char byte = 0;
  bool done = pread(file, &byte, 1, at) == 1;
  // The complement differs from the old byte whatever it was: 0x41 becomes 0xBE. At or past the
  // file's end pread gives 0, so nothing is written and the size stays.
  byte = static_cast<unsigned char>(~byte);
  done = done && pwrite(file, &byte, 1, at) == 1;
  if (done && time_put_back) {
    // The access time is left alone. The change time cannot be set by a call, so it still shows
    // the rewrite.
    timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
    done = futimens(file, times) == 0;
  }
  close(file);
  return done;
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
    // Not a mount point, so try the folder above: /a/b, then /a, then /. A slash at 0 gives "/"
    // and not an empty path, because "/" is what ends the climb.
    std::size_t slash = path.find_last_of('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace support
