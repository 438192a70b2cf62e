// The two transforms on real files, checked against the formula
// output[p] = input[p] XOR ((key[p mod len] + KEY_OFFSET) mod 256).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cipher/cipher.hpp"
#include "cipher/key_stream.hpp"
#include "platform/files.hpp"
#include "support.hpp"

namespace {

using support::expected_xor;
using support::read_file;
using support::write_file;

// KEY_OFFSET as encoded files depend on it.
constexpr unsigned char OFFSET = 0x5A;

constexpr std::size_t BLOCK = 8192;

// Opens the three files as a run does, transforms, closes.
int transform_files(const std::string& in, const std::string& out, const std::string* key) {
  cipher::in_handle = platform::open_for_reading(in.c_str());
  cipher::out_handle = platform::open_for_writing(out.c_str(), cipher::in_handle);
  EXPECT_NE(cipher::in_handle, platform::NO_HANDLE);
  EXPECT_NE(cipher::out_handle, platform::NO_HANDLE);
  EXPECT_EQ(platform::empty_file(cipher::out_handle), 0);
  int result;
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

  ASSERT_EQ(transform_files(in, out, &key_name), cipher::TRANSFORM_DONE);
  std::string encoded = read_file(out);
  ASSERT_EQ(encoded.size(), input.size());
  EXPECT_TRUE(encoded == expected_xor(input, key, OFFSET));

  ASSERT_EQ(transform_files(out, back, &key_name), cipher::TRANSFORM_DONE);
  EXPECT_TRUE(read_file(back) == input);
}

std::vector<key_file_case> key_file_cases() {
  std::vector<key_file_case> cases;
  for (std::size_t input : {0u, 1u, 8191u, 8192u, 8193u, 3u * 8192u + 5u})
    for (std::size_t key : {std::size_t{0}, std::size_t{1}, std::size_t{8192},
                            std::size_t{8193}, SIZE_MAX})
      cases.push_back({input, key});
  // Periods that do and do not divide a block, longer than two blocks.
  cases.push_back({5 * 8192 + 77, 3});
  cases.push_back({5 * 8192 + 77, 4096});
  cases.push_back({5 * 8192 + 77, 4097});
  cases.push_back({5 * 8192 + 77, 2 * 8192 + 1});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, KeyFileTable, ::testing::ValuesIn(key_file_cases()),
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
  ASSERT_EQ(transform_files(in, out, nullptr), cipher::TRANSFORM_DONE);
  std::string encoded = read_file(out);
  ASSERT_EQ(encoded.size(), input.size());
  EXPECT_TRUE(encoded == expected_xor(input, c.password, OFFSET));

  set_password(c.password);
  ASSERT_EQ(transform_files(out, back, nullptr), cipher::TRANSFORM_DONE);
  EXPECT_TRUE(read_file(back) == input);
}

INSTANTIATE_TEST_SUITE_P(
    Passwords, PasswordTable,
    ::testing::Values(password_case{"", 8193},        // offset alone
                      password_case{"x", 8193},
                      password_case{"two words", 8193},  // 9 does not divide a block
                      password_case{std::string(80, 'p'), 3 * 8192 + 5},
                      password_case{"longer than input", 5},
                      password_case{"anything", 0}));

TEST(PasswordAndKeyFile, SameBytesGiveTheSameOutput) {
  support::temp_dir dir;
  std::string secret = "same bytes \x01\xff";
  std::string in = dir.path("in"), key = dir.path("key");
  write_file(in, support::random_bytes(8193, 4));
  write_file(key, secret);
  set_password(secret);
  ASSERT_EQ(transform_files(in, dir.path("by_password"), nullptr), cipher::TRANSFORM_DONE);
  ASSERT_EQ(transform_files(in, dir.path("by_key"), &key), cipher::TRANSFORM_DONE);
  EXPECT_TRUE(read_file(dir.path("by_password")) == read_file(dir.path("by_key")));
}

// Reading a key file in order: a full block, the rest, then after a read of
// nothing and a rewind the first block again.
TEST(FillKeyBlock, RefillsThenRewindsAKeyLongerThanABlock) {
  support::temp_dir dir;
  std::string key = support::random_bytes(BLOCK + 1, 10);
  write_file(dir.path("key"), key);
  cipher::reset_key_stream();
  cipher::key_handle = platform::open_for_reading(dir.path("key").c_str());
  auto block = [] {
    return std::string(reinterpret_cast<const char*>(cipher::key_block.data()),
                       cipher::key_count);
  };
  for (int turn = 0; turn < 2; ++turn) {
    ASSERT_EQ(cipher::fill_key_block(), cipher::TRANSFORM_DONE);
    EXPECT_FALSE(cipher::key_in_memory);
    EXPECT_TRUE(block() == key.substr(0, BLOCK));
    ASSERT_EQ(cipher::fill_key_block(), cipher::TRANSFORM_DONE);
    EXPECT_TRUE(block() == key.substr(BLOCK));
  }
  platform::close_file(cipher::key_handle);
}

TEST(FillKeyBlock, KeepsAKeyThatFitsInOneBlockInMemory) {
  support::temp_dir dir;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{100}, BLOCK}) {
    SCOPED_TRACE(size);
    std::string key = support::random_bytes(size, 11);
    write_file(dir.path("key"), key);
    cipher::reset_key_stream();
    cipher::key_handle = platform::open_for_reading(dir.path("key").c_str());
    ASSERT_EQ(cipher::fill_key_block(), cipher::TRANSFORM_DONE);
    if (!cipher::key_in_memory) {  // a full block: its end is met by the next read
      cipher::key_pos = cipher::key_count;
      ASSERT_EQ(cipher::fill_key_block(), cipher::TRANSFORM_DONE);
    }
    EXPECT_TRUE(cipher::key_in_memory);
    // The whole key, repeated in place; an empty key is one zero byte.
    std::string period = size == 0 ? std::string(1, '\0') : key;
    ASSERT_GE(cipher::key_count, period.size());
    EXPECT_EQ(cipher::key_count % period.size(), 0u);
    for (std::size_t i = 0; i < cipher::key_count; ++i)
      ASSERT_EQ(static_cast<char>(cipher::key_block[i]), period[i % period.size()]) << i;
    platform::close_file(cipher::key_handle);
  }
}

// The key-file transform from open handles into a new file `out`; closes
// the handles.
int xor_handles(platform::handle in, const std::string& out, platform::handle key) {
  cipher::in_handle = in;
  cipher::out_handle = platform::open_for_writing(out.c_str(), in);
  cipher::key_handle = key;
  int result = cipher::xor_with_key_file();
  platform::close_file(cipher::in_handle);
  platform::close_file(cipher::out_handle);
  platform::close_file(cipher::key_handle);
  return result;
}

// Starts a child that writes `bytes` into a new pipe in pieces of random
// sizes; returns the read end.
int pipe_in_pieces(const std::string& bytes, unsigned seed, pid_t& writer) {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  writer = fork();
  if (writer == 0) {
    close(ends[0]);
    std::srand(seed);
    for (std::size_t at = 0; at < bytes.size();) {
      std::size_t piece = std::min<std::size_t>(1 + std::rand() % 9000, bytes.size() - at);
      if (write(ends[1], bytes.data() + at, piece) < 0) _exit(1);
      at += piece;
      if (std::rand() % 4 == 0) usleep(500);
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
            cipher::TRANSFORM_DONE);
  waitpid(writer, nullptr, 0);
  EXPECT_TRUE(read_file(out) == expected_xor(input, key, OFFSET));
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
            cipher::TRANSFORM_DONE);
  waitpid(writer, nullptr, 0);
  EXPECT_TRUE(read_file(out) == expected_xor(input, key, OFFSET));
}

}  // namespace
