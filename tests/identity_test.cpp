// One file reached through two mounts: an overlay shows a file of its upper
// folder (and, until it is written, of its lower one) again under its own
// device number. Such a pair is one file to every identity check, and two
// distinct files stay two. The overlay is built on a private tmpfs in the
// test's folder, so only a process that may mount runs these tests; so is
// the tests' own way of keeping their mounts private, also in a chroot.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "support.hpp"

namespace {

using namespace support::texts;

using support::expected_xor;
using support::folder_snapshot;
using support::read_file;
using support::write_file;

struct stat status_of(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status;
}

bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// base: a tmpfs holding the overlay's lower (L), upper (U) and work (W)
// folders, with the overlay mounted on M; other: a second tmpfs.
class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    // ctest runs each test as a process of its own; the mounts are made in a
    // mount namespace of that process alone, so that they end with it, a
    // crash included, and never reach the system's namespace, where a
    // crashed test would leave them under the build tree.
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "unshare: " << std::strerror(errno);
    if (!support::keep_mount_private(dir.root_path()))
      GTEST_SKIP() << "no mount to keep private above " << dir.root_path() << " ("
                   << std::strerror(errno)
                   << "): in a chroot / is none, and a mount made here could reach the system's "
                      "own mounts";
    for (const char* folder : {"base", "other"}) {
      ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
      if (!mount_here("tmpfs", folder, "size=4m")) GTEST_SKIP() << "cannot mount a tmpfs";
    }
    for (const char* folder : {"base/L", "base/U", "base/W", "base/M"})
      ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
    data = support::random_bytes(20000, 51);
    key = support::random_bytes(333, 52);
    write_file(path("in"), support::random_bytes(5000, 53));
    write_file(path("key"), key);
    write_file(path("base/L/low"), support::random_bytes(3000, 54));
    write_file(path("base/U/data"), data);
    write_file(path("base/U/copy"), data);
    write_file(path("base/U/k"), key);
    ASSERT_EQ(mkfifo(path("base/U/fifo").c_str(), 0644), 0);
    std::string layers =
        "lowerdir=" + path("base/L") + ",upperdir=" + path("base/U") + ",workdir=" + path("base/W");
    if (!mount_here("overlay", "base/M", layers))
      GTEST_SKIP() << "cannot mount an overlay: " << std::strerror(errno);
    // The process that started the test sees none of them.
    EXPECT_EQ(read_file("/proc/" + std::to_string(getppid()) + "/mountinfo").find(path("base")),
              std::string::npos);
  }

  void TearDown() override {
    for (auto at = mounted.rbegin(); at != mounted.rend(); ++at)
      EXPECT_EQ(umount(at->c_str()), 0) << *at << ": " << std::strerror(errno);
  }

  bool mount_here(const std::string& type, const std::string& folder, const std::string& options) {
    if (mount(type.c_str(), path(folder).c_str(), type.c_str(), 0, options.c_str()) != 0)
      return false;
    mounted.push_back(path(folder));
    return true;
  }

  std::string path(const std::string& name) const { return dir.path(name); }

  // other/twin: a file of the other tmpfs with the inode number of
  // base/U/data, its contents, mode and modification time, so that only its
  // change time tells it from base/U/data seen through the overlay.
  void make_twin() {
    const std::string twin = path("other/twin");
    ino_t wanted = status_of(path("base/U/data")).st_ino;
    // A tmpfs numbers its files in order.
    for (int i = 0; i < 1000 && status_of(twin).st_ino != wanted; ++i) {
      std::string spare = path("other/" + std::to_string(i));
      write_file(spare, "");
      if (status_of(spare).st_ino == wanted) {
        ASSERT_EQ(rename(spare.c_str(), twin.c_str()), 0);
      }
    }
    ASSERT_EQ(status_of(twin).st_ino, wanted);
    write_file(twin, data);
    struct stat original = status_of(path("base/U/data"));
    std::array<timespec, 2> times{original.st_atim, original.st_mtim};
    // tmpfs stamps files with a coarse clock: set the times again until the
    // change time has left the one base/U/data was stamped with.
    do {
      ASSERT_EQ(utimensat(AT_FDCWD, twin.c_str(), times.data(), 0), 0);
    } while (same_time(status_of(twin).st_ctim, original.st_ctim));
  }

  // other/twin as make_twin makes it, with the change time of base/U/data
  // too: a distinct file that nothing in its status tells from it.
  void make_full_twin() {
    make_twin();
    struct stat original = status_of(path("base/U/data"));
    std::array<timespec, 2> times{original.st_atim, original.st_mtim};
    // Set on both at once, in one tick of the file system's clock. A clock
    // of fine-grained stamps gives one only to a file whose times were
    // looked at since they last changed: the second round gets the coarse
    // one on both.
    for (int i = 0; i < 100 && !same_time(status_of(path("other/twin")).st_ctim,
                                          status_of(path("base/U/data")).st_ctim);
         ++i) {
      for (int round = 0; round < 2; ++round)
        for (const char* name : {"base/M/data", "other/twin"})
          ASSERT_EQ(utimensat(AT_FDCWD, path(name).c_str(), times.data(), 0), 0);
    }
    ASSERT_TRUE(
        same_time(status_of(path("other/twin")).st_ctim, status_of(path("base/U/data")).st_ctim));
  }

  std::map<std::string, std::map<std::string, std::string>> every_file() const {
    std::map<std::string, std::map<std::string, std::string>> files;
    for (const char* folder : {"", "base/L", "base/U", "base/M", "other"})
      files[folder] = folder_snapshot(path(folder));
    return files;
  }

  support::temp_dir dir;
  std::vector<std::string> mounted;
  std::string data, key;
};

// Input and output, and output and key file, given as one file through the
// overlay and through its layer, either way round: refused before anything
// is written.
TEST_F(Overlay, OneFileThroughTwoMountsIsRefused) {
  struct pair_case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const pair_case& c : std::vector<pair_case>{
           {{"base/M/data", "base/U/data", "key"}, SAME_NAME},
           {{"base/U/data", "base/M/data", "key"}, SAME_NAME},
           // A lower file not yet copied up is the lower layer's file.
           {{"base/M/low", "base/L/low", "key"}, SAME_NAME},
           {{"in", "base/U/k", "base/M/k"}, SAME_KEY},
           {{"in", "base/M/k", "base/U/k"}, SAME_KEY},
       }) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    auto before = every_file();
    support::run_options options;
    options.cwd = dir.root_path();
    auto result = support::run_velmix(c.args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, c.message);
    EXPECT_EQ(every_file(), before);
  }
}

// Distinct files are never taken for one: a copy with the same contents,
// and a file of another file system with the same inode number, contents,
// size, mode and modification time.
TEST_F(Overlay, DistinctFilesAreNotRefused) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"base/M/data", "base/U/copy", "key"},
           {"base/M/data", "other/twin", "key"},
           {"in", "other/twin", "base/M/data"},
       }) {
    SCOPED_TRACE(args[0] + " " + args[1] + " " + args[2]);
    make_twin();
    std::string input = read_file(path(args[0]));
    support::run_options options;
    options.cwd = dir.root_path();
    auto result = support::run_velmix(args, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_SAME_BYTES(read_file(path(args[1])),
                      expected_xor(input, read_file(path(args[2])), OFFSET));
    EXPECT_SAME_BYTES(read_file(path("base/U/data")), data);
  }
}

// A named output written through standard output's descriptor, in place of
// the file by that name, must be that very file: the same device and inode.
// One that only looks like it, a file of another mount that agrees in all of
// its status, is refused, since it may be standard output's file seen through
// an overlay: opened and emptied, that would lose what the shell's file held.
TEST_F(Overlay, OutputThatOnlyLooksLikeStandardOutputIsRefused) {
  struct append_case {
    std::string output;  // given as the output ...
    std::string target;  // ... while standard output is appended to this
    bool refused;
  };
  for (const append_case& c : std::vector<append_case>{
           // Two files, only alike.
           {"other/twin", "base/M/data", true},
           {"base/M/data", "other/twin", true},
           // One file, through the overlay and its layer.
           {"base/U/data", "base/M/data", true},
           {"base/M/data", "base/U/data", true},
           // One file under one name: written through the descriptor.
           {"base/M/data", "base/M/data", false},
       }) {
    SCOPED_TRACE("velmix in " + c.output + " key >> " + c.target);
    write_file(path("base/M/data"), data);
    write_file(path("errors"), "");
    make_full_twin();
    auto before = every_file();
    support::run_options options;
    options.cwd = dir.root_path();
    options.stdout_path = path(c.target);
    options.append_stdout = true;
    options.stderr_path = path("errors");
    auto result = support::run_velmix({"in", c.output, "key"}, options);
    if (c.refused) {
      EXPECT_EQ(result.status, 1);
      // Nothing changed but the message.
      before[""]["errors"] = support::could_not("open", c.output);
      EXPECT_EQ(every_file(), before);
    } else {
      EXPECT_EQ(result.status, 0);
      EXPECT_SAME_BYTES(read_file(path(c.target)),
                        data + expected_xor(read_file(path("in")), key, OFFSET));
    }
  }
}

// The checks on open files and on names, as the run makes them after the
// opens, and for a named pipe given as input and key file.
TEST_F(Overlay, EveryCheckTellsTheSameAnswer) {
  make_twin();
  struct identity_case {
    std::string a, b;
    bool same;
  };
  for (const identity_case& c : std::vector<identity_case>{
           {"base/M/data", "base/U/data", true},
           {"base/U/data", "base/M/data", true},
           {"base/M/low", "base/L/low", true},
           {"base/M/k", "base/U/k", true},
           {"base/M/data", "base/M/data", true},
           {"base/M/data", "base/U/copy", false},
           {"base/M/data", "base/M/copy", false},
           {"base/M/data", "other/twin", false},
           {"other/twin", "base/M/data", false},
       }) {
    SCOPED_TRACE(c.a + " and " + c.b);
    std::string a = path(c.a);
    std::string b = path(c.b);
    EXPECT_EQ(platform::same_named_file(a.c_str(), b.c_str()), c.same);
    EXPECT_FALSE(platform::same_named_stream(a.c_str(), b.c_str()));
    platform::handle first = platform::open_for_reading(a.c_str());
    platform::handle second = platform::open_for_reading(b.c_str());
    ASSERT_NE(first, platform::NO_HANDLE);
    ASSERT_NE(second, platform::NO_HANDLE);
    EXPECT_EQ(platform::same_file(first, second), c.same);
    close(first);
    close(second);
  }
  std::string fifo = path("base/M/fifo");
  std::string layer_fifo = path("base/U/fifo");
  EXPECT_TRUE(platform::same_named_stream(fifo.c_str(), layer_fifo.c_str()));
  EXPECT_TRUE(platform::same_named_stream(layer_fifo.c_str(), fifo.c_str()));
}

// support::keep_mount_private, which keeps every mount the tests make out
// of the system's, in a chroot too. In a mount namespace of a child: root, a
// shared tmpfs; root/dev, a shared tmpfs of its own; root/jail, a folder of
// root, entered with chroot as pbuilder's root is, with jail/dev a shared
// tmpfs (/dev bound, as pbuilder's) and jail/plain a folder.
struct private_mount_case {
  const char* name;
  bool in_chroot;
  const char* path;   // under root, or under the jail when in its chroot
  std::string after;  // what it returns, and then each mount's propagation
};

void PrintTo(const private_mount_case& row, std::ostream* out) { *out << row.name; }

class PrivateMount : public ::testing::TestWithParam<private_mount_case> {};

// "shared" or "private": the propagation of the topmost mount on
// `mount_point` as /proc/self/mountinfo (open at `mountinfo`) shows it.
std::string propagation_of(int mountinfo, const std::string& mount_point) {
  lseek(mountinfo, 0, SEEK_SET);
  std::istringstream lines(support::read_to_end(mountinfo));
  std::string line;
  std::string found = "not mounted";
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> fields;
    for (std::string word; words >> word && word != "-";) fields.push_back(word);
    if (fields.size() < 6 || fields[4] != mount_point) continue;
    found = "private";
    for (std::size_t i = 6; i < fields.size(); ++i)
      if (fields[i].rfind("shared:", 0) == 0) found = "shared";
  }
  return found;
}

// In the child: the fixture, the call, and what it left; or "skip: " and why.
std::string try_private_mount(const private_mount_case& row, const std::string& top) {
  if (unshare(CLONE_NEWNS) != 0) return std::string("skip: unshare: ") + std::strerror(errno);
  // The fixture's own mounts kept from the system's the plain way.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "skip: / is no mount point here (a chroot?) to build the fixture on";
  const std::string root = top + "/root";
  for (const std::string& folder :
       {root, root + "/dev", root + "/jail", root + "/jail/dev", root + "/jail/plain"}) {
    if (mkdir(folder.c_str(), 0755) != 0) return "mkdir " + folder;
    bool is_mount = folder != root + "/jail" && folder != root + "/jail/plain";
    if (is_mount && (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0 ||
                     mount(nullptr, folder.c_str(), nullptr, MS_SHARED, nullptr) != 0))
      return "skip: cannot mount a shared tmpfs: " + std::string(std::strerror(errno));
  }
  for (const char* node : {"/dev/node", "/jail/dev/node", "/jail/plain/node"})
    write_file(root + node, "");
  int mountinfo = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (mountinfo < 0) return "skip: no /proc/self/mountinfo";
  if (row.in_chroot && (chroot((root + "/jail").c_str()) != 0 || chdir("/") != 0))
    return "skip: chroot: " + std::string(std::strerror(errno));
  errno = 0;
  std::string said = support::keep_mount_private(row.in_chroot ? row.path : root + row.path)
                         ? "kept"
                         : std::string("not kept: ") + std::strerror(errno);
  for (const char* mount_point : {"/root", "/root/dev", "/root/jail/dev"})
    said += std::string("; ") + mount_point + " " + propagation_of(mountinfo, top + mount_point);
  return said;
}

TEST_P(PrivateMount, IsTheNearestMountAboveThePath) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  support::temp_dir dir;
  std::string top(4096, '\0');
  ASSERT_NE(realpath(dir.root_path().c_str(), top.data()), nullptr);
  top.resize(top.find('\0'));
  bool ended = false;
  std::string outcome =
      support::said_by_child([&] { return try_private_mount(GetParam(), top); }, ended);
  ASSERT_TRUE(ended) << outcome;
  if (outcome.rfind("skip: ", 0) == 0) GTEST_SKIP() << outcome;
  EXPECT_EQ(outcome, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PrivateMount,
    testing::Values(
        // The node's folder is a mount: that one alone.
        private_mount_case{"NodeOnAMountOfItsFolder", false, "/dev/node",
                           "kept; /root shared; /root/dev private; /root/jail/dev shared"},
        // A folder further up: that one, with every mount below it.
        private_mount_case{"NodeOnAMountFurtherUp", false, "/jail/plain/node",
                           "kept; /root private; /root/dev private; /root/jail/dev private"},
        // The chroot's / is no mount point; its /dev is.
        private_mount_case{"InAChrootOnItsDev", true, "/dev/node",
                           "kept; /root shared; /root/dev shared; /root/jail/dev private"},
        // Nothing above the node is a mount point: nothing is changed.
        private_mount_case{"InAChrootWithNoMountAbove", true, "/plain/node",
                           "not kept: Invalid argument; /root shared; /root/dev shared; "
                           "/root/jail/dev shared"}),
    [](const testing::TestParamInfo<private_mount_case>& info) { return info.param.name; });

}  // namespace
