#include <cstdint>
#include <cstring>
#include <string_view>

#include "cipher/cipher.hpp"
#include "front/front.hpp"
#include "platform/console.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/output_guard.hpp"
#include "platform/process.hpp"

namespace front {
namespace {

constexpr std::string_view SAME_NAME_MESSAGE =
    "You can not use the same name for the input and output file!\a\n";
constexpr std::string_view SAME_KEY_MESSAGE =
    "You can not use the same file for the output and key file!\a\n";
constexpr std::string_view SAME_PIPE_MESSAGE =
    "You can not use the same pipe for the input and key file!\a\n";

// How messages name the streams given as "-".
constexpr const char* STANDARD_INPUT = "standard input";
constexpr const char* STANDARD_OUTPUT = "standard output";

std::int16_t use_key_file = 0;

bool is_stream(const char* name) { return std::strcmp(name, "-") == 0; }

// Whether `name` is the pipe (or device) that `file` already is.
bool names_a_stream_of(const char* name, platform::handle file) {
  return platform::names_file(name, file) && !platform::is_regular_file(file);
}

// Ends a failed run; files still open are closed by the end of the process.
int fail(std::string_view action, const char* name) {
  report(action, name);
  return RUN_FAILED;
}

void report_transform_failure(int result, const char* in_name, const char* out_name,
                              const char* key_name) {
  switch (result) {
    case cipher::INPUT_READ_FAILED: report("read", in_name); break;
    case cipher::OUTPUT_WRITE_FAILED: report("write", out_name); break;
    case cipher::KEY_READ_FAILED: report("read", key_name); break;
    case cipher::KEY_REWIND_FAILED: report("rewind", key_name); break;
    case cipher::OUTPUT_EMPTY_FAILED: report("empty", out_name); break;
    default: break;
  }
}

}  // namespace

int run(int argc, char** argv) {
  using namespace cipher;
  if (argc <= 2) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return show_version();
    bool asked =
        argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
    return show_usage(asked ? RUN_DONE : RUN_FAILED);
  }
  // "-" is the stream itself; a file of that name is reached as ./-
  bool in_stream = is_stream(argv[1]);
  bool out_dash = is_stream(argv[2]);
  bool key_stream = argc >= 4 && is_stream(argv[3]);
  // Standard output under any name is written as the shell gave it, and no
  // message may enter it. A name that only looks like its file may be it
  // too, or may be another file: neither opened nor written in its place.
  bool out_stream = out_dash || platform::names_standard_output(argv[2]);
  bool out_like_stream = !out_stream && platform::names_file(argv[2], platform::standard_output());
  const char* in_name = in_stream ? STANDARD_INPUT : argv[1];
  const char* out_name = out_dash ? STANDARD_OUTPUT : argv[2];
  const char* key_name = argc >= 4 ? (key_stream ? STANDARD_INPUT : argv[3]) : nullptr;
  if (out_stream || out_like_stream) platform::send_messages_to_standard_error();

  // Names of one file are refused before it is opened: the open of a named
  // pipe would wait for its other end, which nobody brings. The streams are
  // open already and compared below.
  if (!in_stream && !out_dash &&
      (std::strcmp(in_name, out_name) == 0 || platform::same_named_file(in_name, out_name))) {
    platform::write_text(SAME_NAME_MESSAGE);
    return RUN_FAILED;
  }
  // A regular file may be both input and key; a pipe would give each a part
  // of its bytes, and standard input given twice is one stream.
  if (key_name != nullptr &&
      (in_stream ? key_stream || names_a_stream_of(key_name, platform::standard_input())
                 : !key_stream && platform::same_named_stream(in_name, key_name))) {
    platform::write_text(SAME_PIPE_MESSAGE);
    return RUN_FAILED;
  }
  in_handle = in_stream ? platform::standard_input() : platform::open_for_reading(in_name);
  if (in_handle == platform::NO_HANDLE) return fail("open", in_name);
  // By name too: a new output would be made before its refusal.
  if (key_name != nullptr && !key_stream && !out_dash &&
      (std::strcmp(out_name, key_name) == 0 || platform::same_named_file(out_name, key_name))) {
    platform::write_text(SAME_KEY_MESSAGE);
    return RUN_FAILED;
  }
  if (out_like_stream) return fail("open", out_name);
  out_handle =
      out_stream ? platform::standard_output() : platform::open_output(out_name, in_handle);
  if (out_handle == platform::NO_HANDLE) return fail("open", out_name);
  // Checked again on the open files, which a name can no longer change. A
  // socket or a terminal on both ends (as inetd gives a service) is two
  // streams, and the run a filter.
  if (platform::same_file(in_handle, out_handle) && !platform::is_two_way_stream(in_handle)) {
    platform::write_text(SAME_NAME_MESSAGE);
    return RUN_FAILED;
  }
  if (out_stream) platform::adopt_output(out_handle);
  if (key_name != nullptr) {
    key_handle = key_stream ? platform::standard_input() : platform::open_for_reading(key_name);
    if (key_handle == platform::NO_HANDLE) return fail("open", key_name);
    if (platform::same_file(out_handle, key_handle)) {
      platform::write_text(SAME_KEY_MESSAGE);
      return RUN_FAILED;
    }
    if (platform::same_file(in_handle, key_handle) && !platform::is_regular_file(in_handle)) {
      platform::write_text(SAME_PIPE_MESSAGE);
      return RUN_FAILED;
    }
  }

  use_key_file = key_name != nullptr ? 1 : 0;
  if (!use_key_file) {
    // Standard input is the data: not one byte of it may be taken as a key.
    bool keys_from_terminal =
        in_stream || platform::same_file(in_handle, platform::standard_input());
    if (keys_from_terminal && platform::take_keys_from_terminal() != 0)
      return fail("read", "the password");
    if (ask_password() != 0) return fail("read", "the password");
  }

  int result = use_key_file ? xor_with_key_file() : xor_with_password();
  platform::wipe(password);
  if (result != TRANSFORM_DONE) {
    bool cleaned_up = platform::drop_output() == 0;
    report_transform_failure(result, in_name, out_name, key_name);
    if (!cleaned_up) report("empty", out_name);
    return RUN_FAILED;
  }

  int status = RUN_DONE;
  if (platform::close_file(in_handle) != 0) {
    report("close", in_name);
    status = RUN_FAILED;
  }
  if (platform::close_file(out_handle) != 0) {
    // The last bytes may never have reached the disk.
    bool cleaned_up = platform::drop_output() == 0;
    report("close", out_name);
    if (!cleaned_up) report("empty", out_name);
    status = RUN_FAILED;
  }
  if (platform::keep_output() != 0 && status == RUN_DONE) {
    report("close", out_name);
    status = RUN_FAILED;
  }
  if (use_key_file && platform::close_file(key_handle) != 0) {
    report("close", key_name);
    status = RUN_FAILED;
  }
  return status;
}

}  // namespace front
