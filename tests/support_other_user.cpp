// Another user for a run of the program: becoming it, and a folder and a
// copy of the program it can reach.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "support.hpp"

namespace support {

bool become(uid_t user, gid_t group) {
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

folder_for_other_users::folder_for_other_users() {
  std::string pattern = "/tmp/velmix-shared-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr || chmod(pattern.c_str(), 0755) != 0) std::abort();
  root = pattern;
  copy = root + "/velmix";
  std::error_code failed;
  std::filesystem::copy_file(VELMIX_PATH, copy, failed);
  if (failed || chmod(copy.c_str(), 0755) != 0) std::abort();
}

folder_for_other_users::~folder_for_other_users() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

}  // namespace support
