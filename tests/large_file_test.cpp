// Files and keys past 2 and 4 GiB, where 32-bit offsets give out: on a
// 32-bit system such files cannot be opened or written without 64-bit
// offsets, and an offset kept in 32 bits reads other bytes past 4 GiB. The
// files are sparse: zeros but for stretches of random bytes at the places
// that matter, so that they take a few blocks of disk each. The test's own
// calls are the C library's 64-bit ones (lfs:: below): it makes and reads
// its files whatever offsets the program was built with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cipher/cipher.hpp"
#include "platform/files.hpp"
#include "support.hpp"

// glibc's 64-bit calls by their own names (open64, pread64, ...), which
// take 64-bit offsets whatever _FILE_OFFSET_BITS says; musl has one kind,
// with a 64-bit off_t on every architecture, under the plain names.
namespace lfs {
#ifdef __GLIBC__
using status = struct stat64;
constexpr auto open = ::open64;
constexpr auto fstat = ::fstat64;
constexpr auto lseek = ::lseek64;
constexpr auto pread = ::pread64;
constexpr auto pwrite = ::pwrite64;
constexpr auto ftruncate = ::ftruncate64;
constexpr auto fallocate = ::fallocate64;
#else
static_assert(sizeof(off_t) == 8, "a C library without 64-bit offsets");
using status = struct stat;
constexpr auto open = ::open;
constexpr auto fstat = ::fstat;
constexpr auto lseek = ::lseek;
constexpr auto pread = ::pread;
constexpr auto pwrite = ::pwrite;
constexpr auto ftruncate = ::ftruncate;
constexpr auto fallocate = ::fallocate;
#endif
}  // namespace lfs

namespace {

using namespace support::texts;

using support::expected_xor;
using support::read_file;
using support::write_file;

constexpr std::int64_t GiB = std::int64_t{1} << 30;
constexpr auto BLOCK64 = static_cast<std::int64_t>(BLOCK);

// A stretch of random bytes at an offset of a file that is zeros elsewhere.
struct stretch {
  std::int64_t at;
  std::string bytes;
};

// A sparse file as the test makes it and expects its bytes.
struct sparse_file {
  std::int64_t size = 0;
  std::vector<stretch> stretches;
};

stretch random_stretch(std::int64_t from, std::int64_t to, unsigned seed) {
  return {from, support::random_bytes(static_cast<std::size_t>(to - from), seed)};
}

// Whether the file system holds a file past 4 GiB and can give its blocks
// back (which bounds what a 5 GiB output takes of the disk): false, with
// the reason, where it cannot.
bool make_sparse(const std::string& path, const sparse_file& file, std::string& refusal) {
  int fd = lfs::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    refusal = "cannot create " + path + ": " + std::strerror(errno);
    return false;
  }
  bool made = lfs::ftruncate(fd, file.size) == 0;
  if (!made) refusal = std::string("no file of 5 GiB here: ") + std::strerror(errno);
  for (const stretch& s : file.stretches)
    made = made && lfs::pwrite(fd, s.bytes.data(), s.bytes.size(), s.at) ==
                       static_cast<ssize_t>(s.bytes.size());
  close(fd);
  return made;
}

// The bytes of `file` in [from, from + count).
std::string bytes_of(const sparse_file& file, std::int64_t from, std::size_t count) {
  std::string bytes(count, '\0');
  auto to = from + static_cast<std::int64_t>(count);
  for (const stretch& s : file.stretches) {
    std::int64_t start = std::max(from, s.at);
    std::int64_t end = std::min(to, s.at + static_cast<std::int64_t>(s.bytes.size()));
    if (start < end)
      std::memcpy(bytes.data() + (start - from), s.bytes.data() + (start - s.at),
                  static_cast<std::size_t>(end - start));
  }
  return bytes;
}

// Whether [from, to) meets a stretch of `file`: where it does not, the file
// holds zeros.
bool meets_a_stretch(const sparse_file& file, std::int64_t from, std::int64_t to) {
  return std::any_of(file.stretches.begin(), file.stretches.end(), [&](const stretch& s) {
    return s.at < to && from < s.at + static_cast<std::int64_t>(s.bytes.size());
  });
}

// The key stream of a transform that started at the key file's offset
// `base` and has come `from` bytes since, for `count` bytes: the file's bytes
// from `base` to its end, repeated.
std::string key_stream(const sparse_file& key, std::int64_t base, std::int64_t from,
                       std::size_t count) {
  std::int64_t period = key.size - base;
  std::string stream;
  while (stream.size() < count) {
    std::int64_t at = (from + static_cast<std::int64_t>(stream.size())) % period;
    auto piece = static_cast<std::size_t>(
        std::min<std::int64_t>(period - at, static_cast<std::int64_t>(count - stream.size())));
    stream += bytes_of(key, base + at, piece);
  }
  return stream;
}

// The key stream at offsets past 2 and 4 GiB of the key file: a key given as
// a file already read past its start (as standard input may be) starts
// where the file stands, and is read at offsets from there. An offset cut to
// 32 bits reads the file's first bytes instead, which differ.
struct offset_case {
  const char* name;
  std::int64_t base;  // where the key file stands when the transform starts
};

class KeyPastTheMark : public ::testing::TestWithParam<offset_case> {};

TEST_P(KeyPastTheMark, GivesTheBytesAtItsOffsets) {
  support::temp_dir dir;
  const offset_case& c = GetParam();
  // Three blocks and a few bytes from the base: read at its offsets, and
  // come round several times within the input.
  sparse_file key{c.base + 3 * BLOCK64 + 5, {}};
  key.stretches.push_back(random_stretch(0, BLOCK64, 1));
  key.stretches.push_back(random_stretch(c.base - 100, key.size, 2));
  std::string refusal;
  if (!make_sparse(dir.path("key"), key, refusal)) GTEST_SKIP() << refusal;
  std::string input = support::random_bytes(10 * BLOCK + 17, 3);
  write_file(dir.path("in"), input);

  cipher::in_handle = platform::open_for_reading(dir.path("in").c_str());
  cipher::key_handle = platform::open_for_reading(dir.path("key").c_str());
  ASSERT_NE(cipher::key_handle, platform::NO_HANDLE) << "a key file past 2 GiB";
  ASSERT_EQ(lfs::lseek(cipher::key_handle, c.base, SEEK_SET), c.base);
  cipher::out_handle = platform::open_for_writing(dir.path("out").c_str(), cipher::in_handle);
  EXPECT_EQ(cipher::xor_with_key_file(), cipher::transform_result::done);
  for (platform::handle h : {cipher::in_handle, cipher::out_handle, cipher::key_handle})
    platform::close_file(h);
  EXPECT_SAME_BYTES(read_file(dir.path("out")),
                    expected_xor(input, key_stream(key, c.base, 0, input.size()), OFFSET));
}

INSTANTIATE_TEST_SUITE_P(Offsets, KeyPastTheMark,
                         ::testing::Values(offset_case{"Across2GiB", 2 * GiB - 2 * BLOCK64 - 100},
                                           offset_case{"Across4GiB", 4 * GiB - 2 * BLOCK64 - 100},
                                           offset_case{"Past4GiB", 4 * GiB + 3}),
                         [](const ::testing::TestParamInfo<offset_case>& info) {
                           return std::string(info.param.name);
                         });

// Whether the key stream of a transform from the key file's first byte
// meets a stretch of `key` at the `count` bytes from `from` on.
bool stream_meets_a_stretch(const sparse_file& key, std::int64_t from, std::size_t count) {
  std::int64_t at = from % key.size;
  auto to = at + static_cast<std::int64_t>(count);
  if (to <= key.size) return meets_a_stretch(key, at, to);
  return meets_a_stretch(key, at, key.size) || meets_a_stretch(key, 0, to - key.size);
}

// A fresh folder for a run on 5 GiB, removed with everything in it at the
// end of the test: in a file system held in memory where one with room is
// at hand (TMPDIR, else /dev/shm), since a disk's file system writes out
// what a punched hole drops first, all 5 GiB of it; else in TMPDIR all the
// same.
class folder_for_large_files {
 public:
  folder_for_large_files() {
    std::string base = std::filesystem::temp_directory_path().string();
    if (!in_memory(base) && in_memory("/dev/shm")) base = "/dev/shm";
    root = base + "/velmix-test-XXXXXX";
    if (mkdtemp(root.data()) == nullptr) std::abort();
  }
  ~folder_for_large_files() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  folder_for_large_files(const folder_for_large_files&) = delete;
  folder_for_large_files& operator=(const folder_for_large_files&) = delete;
  std::string path(const std::string& name) const { return root + "/" + name; }
  const std::string& root_path() const { return root; }

 private:
  // Room for what the output holds before the test gives it back, and more.
  static bool in_memory(const std::string& folder) {
    constexpr std::int64_t ROOM = 512 * (std::int64_t{1} << 20);
    struct statfs system {};
    return statfs(folder.c_str(), &system) == 0 && system.f_type == TMPFS_MAGIC &&
           static_cast<std::int64_t>(system.f_bavail) * system.f_bsize >= ROOM &&
           access(folder.c_str(), W_OK | X_OK) == 0;
  }
  std::string root;
};

// Reads `count` bytes at `at` of `fd`, or fewer at its end.
std::size_t read_at(int fd, char* buffer, std::size_t count, std::int64_t at) {
  std::size_t total = 0;
  while (total < count) {
    ssize_t got =
        lfs::pread(fd, buffer + total, count - total, at + static_cast<std::int64_t>(total));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<std::size_t>(got);
  }
  return total;
}

// A run of the program itself on an input of 5 GiB with a key file of a
// little more than 4 GiB: it opens both, reads the key past 4 GiB, comes
// round it there and goes on from its first byte, and writes an output of
// 5 GiB, each byte by the formula. The test reads the output as the run
// writes it and gives the blocks it has checked back to the file system
// (holes punched behind it), so that the output never takes more than some
// tens of MiB of disk.
TEST(FiveGiB, InputKeyAndOutputAreReadAndWrittenWhole) {
  folder_for_large_files dir;
  constexpr std::int64_t SIZE = 5 * GiB;
  sparse_file input{
      SIZE,
      {random_stretch(0, 3 * BLOCK64, 11), random_stretch(2 * GiB - BLOCK64, 2 * GiB + BLOCK64, 12),
       random_stretch(4 * GiB - BLOCK64, 4 * GiB + BLOCK64, 13),
       random_stretch(SIZE - 5 * BLOCK64, SIZE, 14)}};
  constexpr std::int64_t KEY_SIZE = 4 * GiB + 3 * BLOCK64 + 5;
  // Where the key stream stands, once round, at the input's end.
  constexpr std::int64_t LATE = SIZE - KEY_SIZE;
  sparse_file key{KEY_SIZE,
                  {random_stretch(0, 2 * BLOCK64, 15), random_stretch(LATE - 6 * BLOCK64, LATE, 16),
                   random_stretch(2 * GiB - BLOCK64, 2 * GiB + BLOCK64, 17),
                   random_stretch(4 * GiB - 2 * BLOCK64, KEY_SIZE, 18)}};
  std::string refusal;
  if (!make_sparse(dir.path("in"), input, refusal) || !make_sparse(dir.path("key"), key, refusal))
    GTEST_SKIP() << refusal;
  write_file(dir.path("out"), std::string(BLOCK, 'x'));
  int out = lfs::open(dir.path("out").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(out, 0);
  if (lfs::fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, BLOCK64) != 0) {
    close(out);
    GTEST_SKIP() << "this file system cannot punch holes, which keeps a 5 GiB output off the "
                    "disk: "
                 << std::strerror(errno);
  }
  ASSERT_EQ(lfs::ftruncate(out, 0), 0);

  support::run_options options;
  options.cwd = dir.root_path();
  options.stdout_path = dir.path("messages");
  pid_t pid = support::start_velmix({"in", "out", "key"}, options);
  constexpr std::size_t CHUNK = std::size_t{1} << 20;
  constexpr std::int64_t GIVEN_BACK_EVERY = 32 * (std::int64_t{1} << 20);
  static const std::string ZEROS_ENCODED(CHUNK, static_cast<char>(OFFSET));
  std::string chunk(CHUNK, '\0');
  std::int64_t checked = 0;
  std::int64_t given_back = 0;
  bool wrong = false;
  bool ended = false;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (!wrong && std::chrono::steady_clock::now() < deadline) {
    lfs::status written{};
    ASSERT_EQ(lfs::fstat(out, &written), 0);
    bool came = checked < written.st_size;
    while (!wrong && checked < written.st_size) {
      std::size_t count = read_at(
          out, chunk.data(),
          static_cast<std::size_t>(std::min<std::int64_t>(CHUNK, written.st_size - checked)),
          checked);
      ASSERT_GT(count, 0u);
      // Zeros meet zeros nearly everywhere: each byte there is the offset.
      if (meets_a_stretch(input, checked, checked + static_cast<std::int64_t>(count)) ||
          stream_meets_a_stretch(key, checked, count)) {
        std::string expected = expected_xor(bytes_of(input, checked, count),
                                            key_stream(key, 0, checked, count), OFFSET);
        wrong = expected != chunk.substr(0, count);
        EXPECT_SAME_BYTES(chunk.substr(0, count), expected) << "in the MiB from " << checked;
      } else if (std::memcmp(chunk.data(), ZEROS_ENCODED.data(), count) != 0) {
        wrong = true;
        EXPECT_SAME_BYTES(chunk.substr(0, count), ZEROS_ENCODED.substr(0, count))
            << "in the MiB from " << checked;
      }
      checked += static_cast<std::int64_t>(count);
      if (checked - given_back >= GIVEN_BACK_EVERY) {
        ASSERT_EQ(lfs::fallocate(out, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, given_back,
                                 checked - given_back),
                  0);
        given_back = checked;
      }
    }
    if (ended) break;
    // Once it has ended, what it wrote last is read in one more round.
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!came && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(out);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << (wrong ? "a wrong byte was found" : "the run did not end in 4 minutes");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir.path("messages"));
  EXPECT_EQ(read_file(dir.path("messages")), "");
  EXPECT_EQ(checked, SIZE) << "the output's length";
}

}  // namespace
