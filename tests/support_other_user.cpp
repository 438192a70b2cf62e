// Another user for a run of the program: becoming it, and a folder and a
// copy of the program it can reach.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support.hpp"

namespace support {

// Lets a test run things as a different user: `become` gives up a child's own identity, a folder
// under /tmp offers a copy of the program that others can reach, and a sleeping process carries a
// chosen environment.
bool become(uid_t user, gid_t group) {
  // The user goes last: setgroups and setgid need the privilege that setuid gives up.
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

folder_for_other_users::folder_for_other_users() {
  std::string pattern = "/tmp/velmix-shared-XXXXXX";
  // mkdtemp makes the folder with mode 0700, which would keep other users out.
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

pid_t start_with_environment(const std::string& variable, uid_t user) {
  std::string copy = variable;
  pid_t process = fork();
  if (process == 0) {
    if (user == getuid() || become(user, user)) {
      char* environment[] = {copy.data(), nullptr};
      execle("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr), environment);
    }
    _exit(127);
  }
  std::string environ_name = "/proc/" + std::to_string(process) + "/environ";
  // Until the exec, environ shows the test's own variables. Each entry there ends in a NUL, hence
  // the one added here.
  for (int i = 0; i < 500 && process > 0 && read_file(environ_name) != variable + '\0'; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return process;
}

}  // namespace support
