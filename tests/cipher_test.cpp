// The two transforms on real files, checked against the formula
// output[p] = input[p] XOR ((key[p mod len] + KEY_OFFSET) mod 256).
#include <gtest/gtest.h>
// The tests past the formula tables feed the transform through pipes from
// child processes, read /proc and count system calls: POSIX only.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <thread>

#include "cipher/cipher.hpp"
#include "cipher/key_stream.hpp"
#include "platform/files.hpp"
#include "support.hpp"
#ifndef _WIN32
#include "wrapped_calls.hpp"
#endif

namespace {

using namespace support::texts;

using support::expected_xor;
using support::read_file;
using support::write_file;

// Opens the three files as a run does, transforms, closes.
cipher::transform_result transform_files(const std::string& in, const std::string& out,
                                         const std::string* key) {
  cipher::in_handle = platform::open_for_reading(in.c_str());
  cipher::out_handle = platform::open_for_writing(out.c_str(), cipher::in_handle);
  EXPECT_NE(cipher::in_handle, platform::NO_HANDLE);
  EXPECT_NE(cipher::out_handle, platform::NO_HANDLE);
  EXPECT_EQ(platform::empty_file(cipher::out_handle), 0);
  cipher::transform_result result;
  if (key != nullptr) {
    cipher::key_handle = platform::open_for_reading(key->c_str());
    EXPECT_NE(cipher::key_handle, platform::NO_HANDLE);
    result = cipher::xor_with_key_file();
    EXPECT_EQ(platform::close_file(cipher::key_handle), 0);
  } else {
    result = cipher::xor_with_password();
  }
  EXPECT_EQ(platform::close_file(cipher::in_handle), 0);
  EXPECT_EQ(platform::close_file(cipher::out_handle), 0);
  return result;
}

void set_password(const std::string& text) {
  cipher::password.fill(0xEE);  // leftovers past the terminator play no part
  std::memcpy(cipher::password.data(), text.data(), text.size());
  cipher::password[text.size()] = 0;
}

struct key_file_case {
  std::size_t input_size;
  std::size_t key_size;  // SIZE_MAX: longer than the input
};

void PrintTo(const key_file_case& c, std::ostream* out) {
  *out << c.input_size << " bytes with a key of " << c.key_size;
}

class KeyFileTable : public ::testing::TestWithParam<key_file_case> {};

TEST_P(KeyFileTable, MatchesFormulaKeepsLengthAndDecodes) {
  support::temp_dir dir;
  const key_file_case& c = GetParam();
  std::size_t key_size = c.key_size == SIZE_MAX ? c.input_size + 4099 : c.key_size;
  std::string input = support::random_bytes(c.input_size, 1);
  std::string key = support::random_bytes(key_size, 2);
  std::string in = dir.path("in"), out = dir.path("out"), back = dir.path("back");
  std::string key_name = dir.path("key");
  write_file(in, input);
  write_file(key_name, key);

  ASSERT_EQ(transform_files(in, out, &key_name), cipher::transform_result::done);
  std::string encoded = read_file(out);
  ASSERT_EQ(encoded.size(), input.size());
  EXPECT_SAME_BYTES(encoded, expected_xor(input, key, OFFSET));

  ASSERT_EQ(transform_files(out, back, &key_name), cipher::transform_result::done);
  EXPECT_SAME_BYTES(read_file(back), input);
}

std::vector<key_file_case> key_file_cases() {
  std::vector<key_file_case> cases;
  for (std::size_t input : {0u, 1u, 8191u, 8192u, 8193u, 3u * 8192u + 5u})
    for (std::size_t key :
         {std::size_t{0}, std::size_t{1}, std::size_t{8192}, std::size_t{8193}, SIZE_MAX})
      cases.push_back({input, key});
  // Periods that do and do not divide a block, longer than two blocks.
  cases.push_back({5 * 8192 + 77, 3});
  cases.push_back({5 * 8192 + 77, 4096});
  cases.push_back({5 * 8192 + 77, 4097});
  cases.push_back({5 * 8192 + 77, 2 * 8192 + 1});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Sizes, KeyFileTable, ::testing::ValuesIn(key_file_cases()),
                         [](const ::testing::TestParamInfo<key_file_case>& info) {
                           std::string key = info.param.key_size == SIZE_MAX
                                                 ? std::string("longer")
                                                 : std::to_string(info.param.key_size);
                           return "input" + std::to_string(info.param.input_size) + "_key" + key;
                         });

struct password_case {
  std::string password;
  std::size_t input_size;
};

void PrintTo(const password_case& c, std::ostream* out) {
  *out << c.input_size << " bytes with a password of " << c.password.size();
}

class PasswordTable : public ::testing::TestWithParam<password_case> {};

TEST_P(PasswordTable, MatchesFormulaAndDecodes) {
  support::temp_dir dir;
  const password_case& c = GetParam();
  std::string input = support::random_bytes(c.input_size, 3);
  std::string in = dir.path("in"), out = dir.path("out"), back = dir.path("back");
  write_file(in, input);

  set_password(c.password);
  ASSERT_EQ(transform_files(in, out, nullptr), cipher::transform_result::done);
  std::string encoded = read_file(out);
  ASSERT_EQ(encoded.size(), input.size());
  EXPECT_SAME_BYTES(encoded, expected_xor(input, c.password, OFFSET));

  set_password(c.password);
  ASSERT_EQ(transform_files(out, back, nullptr), cipher::transform_result::done);
  EXPECT_SAME_BYTES(read_file(back), input);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordTable,
    ::testing::Values(password_case{"", 8193},  // offset alone
                      password_case{"x", 8193},
                      password_case{"two words", 8193},  // 9 does not divide a block
                      password_case{std::string(80, 'p'), 3 * 8192 + 5},
                      password_case{"longer than input", 5}, password_case{"anything", 0}));

TEST(PasswordAndKeyFile, SameBytesGiveTheSameOutput) {
  support::temp_dir dir;
  std::string secret = "same bytes \x01\xff";
  std::string in = dir.path("in"), key = dir.path("key");
  write_file(in, support::random_bytes(8193, 4));
  write_file(key, secret);
  set_password(secret);
  ASSERT_EQ(transform_files(in, dir.path("by_password"), nullptr), cipher::transform_result::done);
  ASSERT_EQ(transform_files(in, dir.path("by_key"), &key), cipher::transform_result::done);
  EXPECT_SAME_BYTES(read_file(dir.path("by_password")), read_file(dir.path("by_key")));
}

// The key stream asked for one byte at a time ends a stretch at every place
// in the key, where each source's state turns over: the end of the key held
// in memory, of a key file's first block, of the key file itself, and the
// start again.
TEST(KeyStreamByteByByte, FollowsTheKeyThroughEveryTurn) {
  support::temp_dir dir;
  std::string key_name = dir.path("key");
  for (bool from_file : {false, true}) {
    for (std::size_t size : {1u, 3u, 80u, 4097u, 8192u, 8193u, 12000u}) {
      if (!from_file && size > cipher::TEXT_MAX) continue;
      SCOPED_TRACE((from_file ? "key file of " : "password of ") + std::to_string(size));
      std::string key = support::random_bytes(size, static_cast<unsigned>(size));
      if (from_file) {
        write_file(key_name, key);
        cipher::key_handle = platform::open_for_reading(key_name.c_str());
        ASSERT_EQ(cipher::start_key_from_file(), cipher::transform_result::done);
      } else {
        std::replace(key.begin(), key.end(), '\0', '\1');  // a zero would end it
        set_password(key);
        cipher::start_key_from_password();
      }
      std::size_t length = 2 * std::max(size, BLOCK) + 10;
      std::string stream;
      while (stream.size() < length) {
        std::span<const unsigned char> bytes = cipher::next_key_stretch(1);
        ASSERT_EQ(bytes.size(), 1u) << "at " << stream.size();
        stream.push_back(static_cast<char>(bytes[0]));
      }
      cipher::end_key_stream();
      if (from_file) platform::close_file(cipher::key_handle);
      std::string repeated;
      while (repeated.size() < length) repeated += key[repeated.size() % size];
      EXPECT_SAME_BYTES(stream, repeated);
    }
  }
}

#ifndef _WIN32  // from here on POSIX only: pipes from fork, /proc, counted calls

// The key-file transform from open handles into a new file `out`; closes
// the handles.
cipher::transform_result xor_handles(platform::handle in, const std::string& out,
                                     platform::handle key) {
  cipher::in_handle = in;
  cipher::out_handle = platform::open_for_writing(out.c_str(), in);
  cipher::key_handle = key;
  cipher::transform_result result = cipher::xor_with_key_file();
  platform::close_file(cipher::in_handle);
  platform::close_file(cipher::out_handle);
  platform::close_file(cipher::key_handle);
  return result;
}

// Starts a child that writes `bytes` into a new pipe in pieces of random
// sizes up to `largest_piece`; returns the read end.
int pipe_in_pieces(const std::string& bytes, unsigned seed, pid_t& writer,
                   std::size_t largest_piece = 9000) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  writer = fork();
  if (writer == 0) {
    close(ends[0]);
    std::mt19937 random(seed);
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t piece = std::min<std::size_t>(1 + random() % largest_piece, bytes.size() - at);
      if (write(ends[1], bytes.data() + at, piece) < 0) _exit(1);
      at += piece;
      if (random() % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    _exit(0);
  }
  close(ends[1]);
  return ends[0];
}

// An input that arrives in pieces of any size gives blocks that start
// anywhere in the key: the stream must run on across all of them.
class InputInPieces : public ::testing::TestWithParam<std::size_t> {};

TEST_P(InputInPieces, KeyStreamRunsOnAcrossShortBlocks) {
  support::temp_dir dir;
  std::string input = support::random_bytes(100000, 7);
  std::string key = support::random_bytes(GetParam(), 8);
  std::string key_name = dir.path("key"), out = dir.path("out");
  write_file(key_name, key);
  pid_t writer = -1;
  int input_pipe = pipe_in_pieces(input, static_cast<unsigned>(GetParam()), writer);
  ASSERT_GE(input_pipe, 0);
  EXPECT_EQ(xor_handles(input_pipe, out, platform::open_for_reading(key_name.c_str())),
            cipher::transform_result::done);
  waitpid(writer, nullptr, 0);
  EXPECT_SAME_BYTES(read_file(out), expected_xor(input, key, OFFSET));
}

INSTANTIATE_TEST_SUITE_P(KeySizes, InputInPieces,
                         ::testing::Values(1, 7, 8191, 8192, 8193, 12345, 40000));

// A key file that arrives through a pipe in small pieces still gives its
// bytes in order; one shorter than a block is repeated from memory, so it
// needs no rewind, which a pipe could not do.
TEST(KeyFileThroughPipe, ShortReadsKeepTheStreamInOrder) {
  support::temp_dir dir;
  std::string input = support::random_bytes(20000, 5);
  std::string key = support::random_bytes(3000, 6);
  std::string in = dir.path("in"), out = dir.path("out");
  write_file(in, input);
  pid_t writer = -1;
  int key_pipe = pipe_in_pieces(key, 9, writer);
  ASSERT_GE(key_pipe, 0);
  EXPECT_EQ(xor_handles(platform::open_for_reading(in.c_str()), out, key_pipe),
            cipher::transform_result::done);
  waitpid(writer, nullptr, 0);
  EXPECT_SAME_BYTES(read_file(out), expected_xor(input, key, OFFSET));
}

// The key-file transform of `input`, fed through a pipe, with the key file
// at `key_name`, into `out`: `change` is made to the key once the first
// `before` bytes of input have been taken from the pipe (and every block
// before the last of them has gone through the transform). Fails the test
// when the change could not be made.
cipher::transform_result xor_with_key_changed(const std::string& key_name, const std::string& input,
                                              std::size_t before,
                                              const std::function<bool()>& change,
                                              const std::string& out) {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  pid_t writer = fork();
  if (writer == 0) {
    close(ends[0]);
    if (write(ends[1], input.data(), before) < 0) _exit(1);
    int queued = 1;
    while (ioctl(ends[1], FIONREAD, &queued) == 0 && queued > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!change()) _exit(1);
    if (write(ends[1], input.data() + before, input.size() - before) < 0) _exit(1);
    _exit(0);
  }
  close(ends[1]);
  cipher::transform_result result =
      xor_handles(ends[0], out, platform::open_for_reading(key_name.c_str()));
  int status = -1;
  waitpid(writer, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the key was not changed";
  return result;
}

// A key file made long before: a change within the clock's step of the
// file's making would leave its time as it was.
void write_old_key(const std::string& key_name, const std::string& key) {
  write_file(key_name, key);
  timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, key_name.c_str(), long_ago, 0), 0);
}

// A regular key file longer than a block that changes during the run: what
// follows would match neither its old nor its new content, so the run must
// fail, whenever the change comes: before the stream first meets the key's
// end, after it has come round, or past the last key byte the input needs;
// and however it comes, its time of last change put back as it was
// included, which the time of the status's change still shows.
TEST(KeyFileThatChanges, NewLengthOrContentDuringTheRunFailsTheRead) {
  struct change_case {
    const char* name;
    std::size_t key_size;
    std::size_t new_size;       // the same as key_size: rewritten in place
    std::size_t blocks_before;  // input blocks taken from the pipe before the change
    bool time_put_back = false;
  };
  for (const change_case& c : {
           change_case{"cut below the position, before the end", 3 * BLOCK, 100, 3},
           change_case{"cut to nothing", 3 * BLOCK, 0, 3},
           change_case{"cut below the position, once round", 10000, 9000, 3},
           change_case{"cut ahead of the position", 5 * BLOCK, 4 * BLOCK + 100, 3},
           change_case{"grown before the end", 5 * BLOCK, 6 * BLOCK, 3},
           change_case{"grown once round", 2 * BLOCK + 100, 2 * BLOCK + 200, 4},
           change_case{"rewritten once round", 2 * BLOCK + 100, 2 * BLOCK + 100, 4},
           change_case{"grown past the bytes used", 20 * BLOCK, 21 * BLOCK, 3},
           change_case{"rewritten past the bytes used, its time put back", 100000, 100000, 3, true},
           change_case{"rewritten once round, its time put back", 2 * BLOCK + 100, 2 * BLOCK + 100,
                       4, true},
       }) {
    SCOPED_TRACE(c.name);
    support::temp_dir dir;
    std::string key_name = dir.path("key");
    write_old_key(key_name, support::random_bytes(c.key_size, 40));
    auto change = [&] {
      if (c.new_size == c.key_size)
        return support::rewrite_in_place(key_name, BLOCK + 5, c.time_put_back);
      return truncate(key_name.c_str(), static_cast<off_t>(c.new_size)) == 0;
    };
    EXPECT_EQ(xor_with_key_changed(key_name, support::random_bytes(8 * BLOCK, 41),
                                   c.blocks_before * BLOCK, change, dir.path("out")),
              cipher::transform_result::key_read_failed);
  }
}

// A key file of at most a block is read whole at the start, and what
// happens to it later plays no part, however long the input: a block and
// one byte more is asked again, and one changed under the run fails it.
TEST(KeyFileThatChanges, AtMostABlockIsReadWholeAtTheStart) {
  struct whole_case {
    std::size_t key_size;
    cipher::transform_result expected;
  };
  for (const whole_case& c : {
           whole_case{BLOCK - 1, cipher::transform_result::done},
           whole_case{BLOCK, cipher::transform_result::done},
           whole_case{BLOCK + 1, cipher::transform_result::key_read_failed},
       }) {
    SCOPED_TRACE(c.key_size);
    support::temp_dir dir;
    std::string key_name = dir.path("key");
    std::string key = support::random_bytes(c.key_size, 44);
    write_old_key(key_name, key);
    std::string input = support::random_bytes(3 * BLOCK, 45);
    // Rewritten after half a block of input, long before the stream comes
    // to the key's end.
    auto change = [&] { return support::rewrite_in_place(key_name, 5, false); };
    EXPECT_EQ(xor_with_key_changed(key_name, input, BLOCK / 2, change, dir.path("out")),
              c.expected);
    if (c.expected == cipher::transform_result::done) {
      EXPECT_SAME_BYTES(read_file(dir.path("out")), expected_xor(input, key, OFFSET));
    }
  }
}

// Nor does a change wait for the input's end to be seen: a run whose input
// keeps coming fails while the input's writer still writes, when the key's
// end is first met if the change comes before it, and otherwise once a MiB
// of key stream has passed after the change (as the manual says: the key
// is asked when it comes round after a MiB of it or more).
TEST(KeyFileThatChanges, FailsWhileTheInputStillComes) {
  struct growth_case {
    const char* name;
    std::size_t key_size;
    std::size_t new_size;
    std::size_t blocks_before;  // input blocks taken from the pipe before the change
    std::size_t most_written;   // of output before the failure
  };
  // After the key's first round: from the change, a MiB, the round that
  // passes it, and the block whose key byte found the change, which is not
  // written. Before that round's end: the key's new end, and the block there.
  constexpr std::size_t MIB = std::size_t{1} << 20;
  constexpr std::size_t SHORT_KEY = 2 * BLOCK + 100;
  for (const growth_case& c : {
           growth_case{"after the first round", SHORT_KEY, SHORT_KEY + 100, 3,
                       3 * BLOCK + MIB + 2 * SHORT_KEY + BLOCK},
           growth_case{"after two MiB", SHORT_KEY, SHORT_KEY + 100, 256,
                       256 * BLOCK + MIB + 2 * SHORT_KEY + BLOCK},
           growth_case{"before the first end", 5 * BLOCK, 5 * BLOCK + 100, 3,
                       5 * BLOCK + 100 + BLOCK},
       }) {
    SCOPED_TRACE(c.name);
    support::temp_dir dir;
    std::string key_name = dir.path("key");
    std::string key = support::random_bytes(c.key_size, 42);
    write_file(key_name, key);
    timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, key_name.c_str(), long_ago, 0), 0);
    std::string block = support::random_bytes(BLOCK, 43);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pid_t writer = fork();
    if (writer == 0) {
      close(ends[0]);
      support::set_signal(SIGPIPE, SIG_IGN);
      for (std::size_t i = 0; i < c.blocks_before; ++i)
        if (write(ends[1], block.data(), BLOCK) < 0) _exit(1);
      int queued = 1;
      while (ioctl(ends[1], FIONREAD, &queued) == 0 && queued > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (truncate(key_name.c_str(), static_cast<off_t>(c.new_size)) != 0) _exit(1);
      // 64 MiB more, unless the run stops reading first.
      for (int i = 0; i < 8192; ++i)
        if (write(ends[1], block.data(), BLOCK) < 0) _exit(errno == EPIPE ? 0 : 1);
      _exit(2);
    }
    close(ends[1]);
    EXPECT_EQ(xor_handles(ends[0], dir.path("out"), platform::open_for_reading(key_name.c_str())),
              cipher::transform_result::key_read_failed);
    int status = -1;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the run read on to the input's end";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string out = read_file(dir.path("out"));
    EXPECT_LE(out.size(), c.most_written) << "written before the change was seen";
    EXPECT_GE(out.size(), (c.blocks_before - 1) * BLOCK) << "the blocks before the change";
    std::string input;
    while (input.size() < out.size()) input += block;
    input.resize(out.size());
    EXPECT_SAME_BYTES(out, expected_xor(input, key, OFFSET));
  }
}

// Files of the kernel's, such as those in /proc, report a size of zero:
// their end is the one a read meets, and a key of several blocks there is
// read to it. A sleeping child's environment gives one of known content.
TEST(KeyFileWithoutASize, IsReadToTheEndItGives) {
  std::string variable = "KEY=" + support::random_bytes(3 * BLOCK, 42) + "x";
  std::replace(variable.begin() + 4, variable.end(), '\0', '0');
  std::string key = variable + '\0';
  pid_t sleeper = fork();
  if (sleeper == 0) {
    char* environment[] = {variable.data(), nullptr};
    execle("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr), environment);
    _exit(127);
  }
  std::string key_name = "/proc/" + std::to_string(sleeper) + "/environ";
  for (int i = 0; i < 500 && read_file(key_name) != key; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_SAME_BYTES(read_file(key_name), key);
  platform::handle key_handle = platform::open_for_reading(key_name.c_str());
  ASSERT_EQ(platform::file_size(key_handle), 0);
  support::temp_dir dir;
  std::string input = support::random_bytes(9 * BLOCK + 5, 43);
  write_file(dir.path("in"), input);
  EXPECT_EQ(
      xor_handles(platform::open_for_reading(dir.path("in").c_str()), dir.path("out"), key_handle),
      cipher::transform_result::done);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
  EXPECT_SAME_BYTES(read_file(dir.path("out")), expected_xor(input, key, OFFSET));
}

// The key stream against the formula, at random: key lengths around the
// block size, the key as a regular file, a pipe delivering it in small
// pieces, or a password; inputs of random length, as a file or in pieces.
enum class key_kind { file, pipe, password };

struct stream_case {
  std::size_t key_size;  // SIZE_MAX: longer than the input
  key_kind kind;
};

std::string kind_name(key_kind kind) {
  switch (kind) {
    case key_kind::file: return "file";
    case key_kind::pipe: return "pipe";
    case key_kind::password: return "password";
  }
  return "";
}

void PrintTo(const stream_case& c, std::ostream* out) {
  *out << "key of " << c.key_size << " as a " << kind_name(c.kind);
}

class KeyStreamAtRandom : public ::testing::TestWithParam<stream_case> {};

unsigned test_seed() {
  if (const char* given = std::getenv("VELMIX_TEST_SEED")) return std::strtoul(given, nullptr, 10);
  return std::random_device{}();
}

TEST_P(KeyStreamAtRandom, MatchesTheFormula) {
  const stream_case& c = GetParam();
  unsigned seed = test_seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (set VELMIX_TEST_SEED to repeat)");
  std::mt19937 random(seed);
  support::temp_dir dir;
  for (int trial = 0; trial < 20; ++trial) {
    std::size_t input_size = random() % (5 * BLOCK + 100);
    if (trial == 0) input_size = 0;
    std::size_t key_size = c.key_size == SIZE_MAX ? input_size + 1 + random() % BLOCK : c.key_size;
    SCOPED_TRACE("input of " + std::to_string(input_size) + ", key of " + std::to_string(key_size));
    std::string input = support::random_bytes(input_size, random());
    std::string key = support::random_bytes(key_size, random());
    bool input_in_pieces = random() % 2 == 0;
    std::string out = dir.path("out");
    write_file(dir.path("in"), input);
    write_file(dir.path("key"), key);

    pid_t input_writer = -1, key_writer = -1;
    platform::handle in = input_in_pieces ? pipe_in_pieces(input, random(), input_writer, 3000)
                                          : platform::open_for_reading(dir.path("in").c_str());
    cipher::transform_result result;
    cipher::transform_result expected = cipher::transform_result::done;
    if (c.kind == key_kind::password) {
      std::replace(key.begin(), key.end(), '\0', '\1');  // a zero would end it
      set_password(key);
      cipher::in_handle = in;
      cipher::out_handle = platform::open_for_writing(out.c_str(), in);
      result = cipher::xor_with_password();
      platform::close_file(cipher::in_handle);
      platform::close_file(cipher::out_handle);
    } else {
      platform::handle key_handle = c.kind == key_kind::pipe
                                        ? pipe_in_pieces(key, random(), key_writer, 700)
                                        : platform::open_for_reading(dir.path("key").c_str());
      // A pipe cannot start again from its first byte once past a block.
      if (c.kind == key_kind::pipe && key_size > BLOCK && input_size > key_size)
        expected = cipher::transform_result::key_rewind_failed;
      result = xor_handles(in, out, key_handle);
    }
    if (input_writer > 0) waitpid(input_writer, nullptr, 0);
    if (key_writer > 0) waitpid(key_writer, nullptr, 0);
    ASSERT_EQ(result, expected);
    if (expected == cipher::transform_result::done) {
      ASSERT_SAME_BYTES(read_file(out), expected_xor(input, key, OFFSET));
    }
    unlink(out.c_str());
  }
}

std::vector<stream_case> stream_cases() {
  std::vector<stream_case> cases;
  for (key_kind kind : {key_kind::file, key_kind::pipe})
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, BLOCK - 1, BLOCK, BLOCK + 1,
                             2 * BLOCK + 3, std::size_t{SIZE_MAX}})
      cases.push_back({size, kind});
  for (std::size_t size : {0, 1, 9, 80}) cases.push_back({size, key_kind::password});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyStreamAtRandom, ::testing::ValuesIn(stream_cases()),
                         [](const ::testing::TestParamInfo<stream_case>& info) {
                           std::string size = info.param.key_size == SIZE_MAX
                                                  ? std::string("longer")
                                                  : std::to_string(info.param.key_size);
                           return kind_name(info.param.kind) + "_" + size;
                         });

// What the key file costs in system calls, for an input of `blocks` blocks.
struct key_calls {
  long reads, preads, seeks;
  std::size_t largest_pread;
};

key_calls calls_for(const std::string& key, std::size_t blocks) {
  using wrapped::call;
  support::temp_dir dir;
  write_file(dir.path("in"), support::random_bytes(blocks * BLOCK, 30));
  write_file(dir.path("key"), key);
  wrapped::count_calls_on(dir.path("key"));
  EXPECT_EQ(xor_handles(platform::open_for_reading(dir.path("in").c_str()), dir.path("out"),
                        platform::open_for_reading(dir.path("key").c_str())),
            cipher::transform_result::done);
  key_calls calls{wrapped::calls_counted(call::read), wrapped::calls_counted(call::pread),
                  wrapped::calls_counted(call::lseek), wrapped::largest_asked(call::pread)};
  wrapped::count_calls_on("");
  EXPECT_SAME_BYTES(read_file(dir.path("out")),
                    expected_xor(read_file(dir.path("in")), key, OFFSET));
  return calls;
}

// A key that fits in one block is read once and then repeated from memory,
// however long the input.
TEST(KeyFileCalls, AShortKeyIsReadOnlyAtTheStart) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100}, BLOCK}) {
    SCOPED_TRACE(size);
    std::string key = support::random_bytes(size, 31);
    key_calls short_input = calls_for(key, 2);
    key_calls long_input = calls_for(key, 12);
    EXPECT_EQ(long_input.reads, short_input.reads);
    EXPECT_EQ(long_input.preads, short_input.preads);
    EXPECT_EQ(long_input.seeks, 0);
  }
}

// A longer regular key file is read at its offset, a block at most at a
// time, after its first block: never rewound, never read in order again.
TEST(KeyFileCalls, ALongRegularKeyIsReadAtItsOffset) {
  for (std::size_t size : {BLOCK + 1, 2 * BLOCK + 3, 5 * BLOCK}) {
    SCOPED_TRACE(size);
    key_calls calls = calls_for(support::random_bytes(size, 32), 16);
    EXPECT_EQ(calls.seeks, 0);
    EXPECT_LE(calls.reads, 2);  // the first block, and perhaps its end
    EXPECT_GT(calls.preads, 0);
    EXPECT_LE(calls.largest_pread, BLOCK);
  }
}

#endif

}  // namespace
