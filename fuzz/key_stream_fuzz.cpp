// The key stream against the formula: output byte = input byte XOR ((key
// byte + 0x5A) mod 256), the key repeated from its first byte, for any key
// and input lengths around the block size, any read pieces, and a key
// from a regular file at or after its start, from a pipe, or a password.
//
// The input: one byte for the kinds (bits 0-1 the key: a file at its start,
// a file past its start, a pipe, a password; bit 2 the input through a
// pipe), two bytes each for the key's length, the input's length and the
// offset the key starts at in its file, one byte to vary the content, then
// the pieces: bytes at even places for the key's reads, at odd ones for the
// input's (fuzz/read_pieces.hpp).
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "broken_rule.hpp"
#include "cipher/cipher.hpp"
#include "read_pieces.hpp"

namespace {

constexpr std::size_t BLOCK = 8192;
constexpr unsigned char OFFSET = 0x5A;
// Three blocks and a little: every case of a key or an input ending in,
// at, or past a block's end. A pipe holds it all at once.
constexpr std::size_t LONGEST = 3 * BLOCK + 3;
constexpr std::size_t PASSWORD_MAX = 80;
constexpr std::size_t HEADER = 8;

enum key_kind { FILE_AT_START, FILE_PAST_START, PIPE, PASSWORD };

// The target's own loops over every byte: traced, they would take most of
// each run and tell the fuzzer nothing.
#ifdef __clang__
#define UNTRACED __attribute__((no_sanitize("coverage")))
#else
#define UNTRACED
#endif

std::size_t two_bytes(const std::uint8_t* at) {
  return static_cast<std::size_t>(at[0]) << 8 | at[1];
}

// Bytes that differ from their neighbours at every distance a fault could
// shift them by within a few blocks.
UNTRACED std::vector<unsigned char> content(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  std::uint32_t state = seed * 2654435761U + 1;
  for (unsigned char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

// output[p] = input[p] XOR ((stream[p mod its length] + 0x5A) mod 256).
UNTRACED std::vector<unsigned char> formula(const std::vector<unsigned char>& input,
                                            const std::vector<unsigned char>& stream) {
  std::vector<unsigned char> output(input.size());
  for (std::size_t p = 0; p < input.size(); ++p)
    output[p] = input[p] ^ static_cast<unsigned char>(stream[p % stream.size()] + OFFSET);
  return output;
}

void write_all(int fd, const std::vector<unsigned char>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count <= 0) fuzz::broken_rule("the harness could not write its files");
    done += static_cast<std::size_t>(count);
  }
}

int file_with(const std::vector<unsigned char>& bytes, std::size_t start) {
  int fd = memfd_create("velmix-fuzz", MFD_CLOEXEC);
  if (fd < 0) fuzz::broken_rule("the harness could not make a file");
  write_all(fd, bytes);
  if (lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0)
    fuzz::broken_rule("the harness could not seek");
  return fd;
}

int pipe_with(const std::vector<unsigned char>& bytes) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) fuzz::broken_rule("the harness could not make a pipe");
  write_all(ends[1], bytes);
  close(ends[1]);
  return ends[0];
}

std::vector<unsigned char> contents_of(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) fuzz::broken_rule("the harness could not read the output");
  std::vector<unsigned char> bytes(static_cast<std::size_t>(status.st_size));
  if (pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
    fuzz::broken_rule("the harness could not read the output");
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HEADER) return 0;
  auto kind = static_cast<key_kind>(data[0] & 3);
  bool input_through_pipe = (data[0] & 4) != 0;
  std::size_t key_size = two_bytes(data + 1) % (LONGEST + 1);
  std::size_t input_size = two_bytes(data + 3) % (LONGEST + 1);
  std::size_t start = kind == FILE_PAST_START ? two_bytes(data + 5) % (LONGEST + 1) : 0;
  if (kind == PASSWORD) key_size %= PASSWORD_MAX + 1;
  std::vector<unsigned char> key_sizes, input_sizes;
  for (std::size_t i = HEADER; i < size; ++i)
    (i % 2 == 0 ? key_sizes : input_sizes).push_back(data[i]);

  // The key file holds `start` other bytes before the key.
  std::vector<unsigned char> key_file = content(start + key_size, data[7]);
  std::vector<unsigned char> key(key_file.begin() + static_cast<std::ptrdiff_t>(start),
                                 key_file.end());
  std::vector<unsigned char> input = content(input_size, data[7] + 1U);

  // The stream the formula takes its key bytes from.
  std::vector<unsigned char> stream = key;
  // A password ends at its first zero byte.
  if (kind == PASSWORD) stream.erase(std::find(stream.begin(), stream.end(), 0), stream.end());
  if (stream.empty()) stream.push_back(0);
  std::vector<unsigned char> expected = formula(input, stream);

  cipher::in_handle = input_through_pipe ? pipe_with(input) : file_with(input, 0);
  cipher::out_handle = file_with({}, 0);
  pieces::cut_reads(cipher::in_handle, input_sizes);
  cipher::transform_result result;
  if (kind == PASSWORD) {
    std::fill(cipher::password.begin(), cipher::password.end(), 0xEE);
    std::copy(key.begin(), key.end(), cipher::password.begin());
    cipher::password[key.size()] = 0;
    result = cipher::xor_with_password();
  } else {
    cipher::key_handle = kind == PIPE ? pipe_with(key) : file_with(key_file, start);
    pieces::cut_reads(cipher::key_handle, key_sizes);
    result = cipher::xor_with_key_file();
    close(cipher::key_handle);
  }
  pieces::stop_cutting();
  std::vector<unsigned char> output = contents_of(cipher::out_handle);
  close(cipher::in_handle);
  close(cipher::out_handle);

  // A pipe cannot start again from its first byte: a key through one that
  // is longer than a block and shorter than the input fails the run.
  if (kind == PIPE && key_size > BLOCK && input_size > key_size) {
    fuzz::check(result == cipher::transform_result::key_rewind_failed,
                "a long piped key that runs out fails");
    fuzz::check(output.size() <= expected.size() &&
                    std::equal(output.begin(), output.end(), expected.begin()),
                "what is written before a failure follows the formula");
    return 0;
  }
  fuzz::check(result == cipher::transform_result::done, "the transform completes");
  fuzz::check(output.size() == input.size(), "the output is as long as the input");
  if (output != expected) {
    std::size_t p = 0;
    while (output[p] == expected[p]) ++p;
    fuzz::broken_rule("output byte = input byte XOR ((key byte + 0x5A) mod 256)",
                      "byte " + std::to_string(p) + " of " + std::to_string(output.size()) + ": " +
                          fuzz::hex(std::string(1, static_cast<char>(output[p]))) + ", not " +
                          fuzz::hex(std::string(1, static_cast<char>(expected[p]))) +
                          " (a key of " + std::to_string(key_size) + " bytes, kind " +
                          std::to_string(static_cast<int>(kind)) + ")");
  }
  return 0;
}
