#include <cstdint>
#include <cstring>
#include <string_view>

#include "cipher/cipher.hpp"
#include "front/front.hpp"
#include "front/messages.hpp"
#include "platform/console.hpp"
#include "platform/dialogue.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/output_guard.hpp"
#include "platform/standard_streams.hpp"

namespace front {
namespace {

std::int16_t use_key_file = 0;

// The files as messages name them: as given, or as the stream that "-"
// stands for. No key_name in password mode.
const char* in_name = nullptr;
const char* out_name = nullptr;
const char* key_name = nullptr;

bool is_dash(const char* name) { return std::strcmp(name, "-") == 0; }

// Whether `name` is the pipe (or device) that `file` already is.
bool names_a_stream_of(const char* name, platform::handle file) {
  return platform::names_file(name, file) && !platform::is_regular_file(file);
}

// Ends a run whose names would make one file two of its own.
int refuse(std::string_view message) {
  platform::write_text(message);
  return RUN_FAILED;
}

// Ends a failed run; files still open are closed by the end of the process.
int fail(action failed, const char* name) {
  report(failed, name);
  return RUN_FAILED;
}

void report_transform_failure(cipher::transform_result result) {
  using enum cipher::transform_result;
  switch (result) {
    case done: break;
    case input_read_failed: report(action::read, in_name); break;
    case output_write_failed: report(action::write, out_name); break;
    case key_read_failed: report(action::read, key_name); break;
    case key_rewind_failed: report(action::rewind, key_name); break;
    case output_empty_failed: report(action::empty, out_name); break;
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
  bool in_is_dash = is_dash(argv[1]);
  bool out_is_dash = is_dash(argv[2]);
  bool key_is_dash = argc >= 4 && is_dash(argv[3]);
  // Standard output under any name is written as the shell gave it, and no
  // message may enter it. A name that only looks like its file may be it
  // too, or may be another file: neither opened nor written in its place.
  bool out_is_standard_output = out_is_dash || platform::names_standard_output(argv[2]);
  bool out_looks_like_standard_output =
      !out_is_standard_output && platform::names_file(argv[2], platform::standard_output());
  in_name = in_is_dash ? STANDARD_INPUT : argv[1];
  out_name = out_is_dash ? STANDARD_OUTPUT : argv[2];
  key_name = argc >= 4 ? (key_is_dash ? STANDARD_INPUT : argv[3]) : nullptr;
  if (out_is_standard_output || out_looks_like_standard_output)
    platform::send_messages_to_standard_error();

  // Names of one file are refused before it is opened: the open of a named
  // pipe would wait for its other end, which nobody brings. The streams are
  // open already and compared below.
  if (!in_is_dash && !out_is_dash &&
      (std::strcmp(in_name, out_name) == 0 || platform::same_named_file(in_name, out_name)))
    return refuse(SAME_NAME_MESSAGE);
  // A regular file may be both input and key; a pipe would give each a part
  // of its bytes, and standard input given twice is one stream.
  if (key_name != nullptr &&
      (in_is_dash ? key_is_dash || names_a_stream_of(key_name, platform::standard_input())
                  : !key_is_dash && platform::same_named_stream(in_name, key_name)))
    return refuse(SAME_PIPE_MESSAGE);
  in_handle = in_is_dash ? platform::standard_input() : platform::open_for_reading(in_name);
  if (in_handle == platform::NO_HANDLE) return fail(action::open, in_name);
  // By name too: a new output would be made before its refusal.
  if (key_name != nullptr && !key_is_dash && !out_is_dash &&
      (std::strcmp(out_name, key_name) == 0 || platform::same_named_file(out_name, key_name)))
    return refuse(SAME_KEY_MESSAGE);
  if (out_looks_like_standard_output) return fail(action::open, out_name);
  // And standard input's file named as the output, checked again below on
  // the open files: a shell's `< f` may let nobody write f (cmd's), so that
  // opening it would fail before the refusal says why.
  if (!out_is_dash && (in_is_dash || key_is_dash) &&
      platform::names_file(out_name, platform::standard_input())) {
    if (in_is_dash && !platform::is_two_way_stream(platform::standard_input()))
      return refuse(SAME_NAME_MESSAGE);
    if (key_is_dash) return refuse(SAME_KEY_MESSAGE);
  }
  out_handle = out_is_standard_output ? platform::standard_output()
                                      : platform::open_output(out_name, in_handle);
  if (out_handle == platform::NO_HANDLE) return fail(action::open, out_name);
  // Checked again on the open files, which a name can no longer change. A
  // socket or a terminal on both ends (as inetd gives a service) is two
  // streams, and the run a filter.
  if (platform::same_file(in_handle, out_handle) && !platform::is_two_way_stream(in_handle))
    return refuse(SAME_NAME_MESSAGE);
  if (out_is_standard_output) platform::adopt_output(out_handle);
  if (key_name != nullptr) {
    key_handle = key_is_dash ? platform::standard_input() : platform::open_for_reading(key_name);
    if (key_handle == platform::NO_HANDLE) return fail(action::open, key_name);
    if (platform::same_file(out_handle, key_handle)) return refuse(SAME_KEY_MESSAGE);
    if (platform::same_file(in_handle, key_handle) && !platform::is_regular_file(in_handle))
      return refuse(SAME_PIPE_MESSAGE);
  }

  use_key_file = key_name != nullptr ? 1 : 0;
  if (!use_key_file) {
    // Standard input is the data: not one byte of it may be taken as a key.
    bool keys_from_terminal =
        in_is_dash || platform::same_file(in_handle, platform::standard_input());
    if (keys_from_terminal && platform::take_keys_from_terminal() != 0)
      return fail(action::read, THE_PASSWORD);
    int asked = ask_password();
    // Without the lock another dialogue's unechoed mode could be taken for
    // the terminal's settings: the user is told what is missing.
    if (asked == TERMINAL_NOT_HELD) return fail(action::lock, THE_TERMINAL);
    if (asked != 0) return fail(action::read, THE_PASSWORD);
  }

  transform_result result = use_key_file ? xor_with_key_file() : xor_with_password();
  platform::wipe(password);
  if (result != transform_result::done) {
    bool cleaned_up = platform::drop_output() == 0;
    report_transform_failure(result);
    if (!cleaned_up) report(action::empty, out_name);
    return RUN_FAILED;
  }

  int status = RUN_DONE;
  if (platform::close_file(in_handle) != 0) {
    report(action::close, in_name);
    status = RUN_FAILED;
  }
  if (platform::close_file(out_handle) != 0) {
    // The last bytes may never have reached the disk.
    bool cleaned_up = platform::drop_output() == 0;
    report(action::close, out_name);
    if (!cleaned_up) report(action::empty, out_name);
    status = RUN_FAILED;
  }
  if (platform::keep_output() != 0 && status == RUN_DONE) {
    report(action::close, out_name);
    status = RUN_FAILED;
  }
  if (use_key_file && platform::close_file(key_handle) != 0) {
    report(action::close, key_name);
    status = RUN_FAILED;
  }
  return status;
}

}  // namespace front
