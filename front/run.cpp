// The run, step by step: the names the command line gives, checked; the
// files opened and checked again; the keys taken; the transform; the end.
// Every refusal of two files that would be one is a row of the checks'
// table below: which pair, told by name or by the open files, and what the
// run then says.
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "cipher/cipher.hpp"
#include "front/front.hpp"
#include "front/messages.hpp"
#include "platform/console.hpp"
#include "platform/dialogue.hpp"
#include "platform/file_identity.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/output_guard.hpp"
#include "platform/standard_streams.hpp"

namespace front {
namespace {

using cipher::in_handle;
using cipher::key_handle;
using cipher::out_handle;

std::int16_t use_key_file = 0;

// The files as messages name them: as given, or as the stream that "-"
// stands for. No key_name in password mode.
const char* in_name = nullptr;
const char* out_name = nullptr;
const char* key_name = nullptr;
// "-" is the stream itself; a file of that name is reached as ./-
bool in_is_dash = false;
bool out_is_dash = false;
bool key_is_dash = false;
// Standard output under any name is written as the shell gave it, and no
// message may enter it. A name that only looks like its file may be it
// too, or may be another file: neither opened nor written in its place.
bool out_is_standard_output = false;
bool out_looks_like_standard_output = false;

bool is_dash(const char* name) { return std::strcmp(name, "-") == 0; }

// Ends a failed step, once `name` is reported: files still open are closed
// by the end of the process.
bool failed(action what, const char* name) {
  report(what, name);
  return false;
}

// ---- the names ----

// No files named: the version, or the help page.
int show_version_or_usage(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return show_version();
  bool asked =
      argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
  return show_usage(asked ? RUN_DONE : RUN_FAILED);
}

void take_names(int argc, char** argv) {
  in_is_dash = is_dash(argv[1]);
  out_is_dash = is_dash(argv[2]);
  key_is_dash = argc >= 4 && is_dash(argv[3]);
  out_is_standard_output = out_is_dash || platform::names_standard_output(argv[2]);
  out_looks_like_standard_output =
      !out_is_standard_output && platform::names_file(argv[2], platform::standard_output());
  in_name = in_is_dash ? STANDARD_INPUT : argv[1];
  out_name = out_is_dash ? STANDARD_OUTPUT : argv[2];
  key_name = argc >= 4 ? (key_is_dash ? STANDARD_INPUT : argv[3]) : nullptr;
  if (out_is_standard_output || out_looks_like_standard_output)
    platform::send_messages_to_standard_error();
}

// ---- the checks: whether two of the files are one ----

// By name, before the files are opened.
bool input_and_output_named_as_one() {
  return !in_is_dash && !out_is_dash &&
         (std::strcmp(in_name, out_name) == 0 || platform::same_named_file(in_name, out_name));
}

// Whether `name` is the pipe (or device) that `file` already is.
bool names_a_stream_of(const char* name, platform::handle file) {
  return platform::names_file(name, file) && !platform::is_regular_file(file);
}

// A regular file may be both input and key; a pipe would give each a part
// of its bytes, and standard input given twice is one stream.
bool input_and_key_named_as_one_stream() {
  if (key_name == nullptr) return false;
  if (in_is_dash) return key_is_dash || names_a_stream_of(key_name, platform::standard_input());
  return !key_is_dash && platform::same_named_stream(in_name, key_name);
}

// By name once the input is open, before the output is: a new output would
// be made before its refusal.
bool output_and_key_named_as_one() {
  return key_name != nullptr && !key_is_dash && !out_is_dash &&
         (std::strcmp(out_name, key_name) == 0 || platform::same_named_file(out_name, key_name));
}

bool output_named_like_standard_output() { return out_looks_like_standard_output; }

// Standard input's file named as the output, checked again on the open
// files: a shell's `< f` may let nobody write f (cmd's), so that opening it
// would fail before the refusal says why.
bool output_named_as_standard_input_data() {
  return !out_is_dash && in_is_dash && platform::names_file(out_name, platform::standard_input()) &&
         !platform::is_two_way_stream(platform::standard_input());
}

bool output_named_as_standard_input_key() {
  return !out_is_dash && key_is_dash && platform::names_file(out_name, platform::standard_input());
}

// On the open files, which a name can no longer change. A socket or a
// terminal on both ends (as inetd gives a service) is two streams, and the
// run a filter.
bool input_and_output_open_as_one() {
  return platform::same_file(in_handle, out_handle) && !platform::is_two_way_stream(in_handle);
}

bool output_and_key_open_as_one() { return platform::same_file(out_handle, key_handle); }

bool input_and_key_open_as_one_stream() {
  return platform::same_file(in_handle, key_handle) && !platform::is_regular_file(in_handle);
}

// What the run says when a check holds: a refusal, or, for a name that only
// looks like standard output's file, the failure to open it.
void say_same_name() { platform::write_text(SAME_NAME_MESSAGE); }
void say_same_pipe() { platform::write_text(SAME_PIPE_MESSAGE); }
void say_same_key() { platform::write_text(SAME_KEY_MESSAGE); }
void say_output_not_opened() { report(action::open, out_name); }

struct check {
  bool (*holds)();
  void (*says)();
};

// The table, in the order of the run. Before anything is opened, by name:
// the open of a named pipe would wait for its other end, which nobody
// brings. The streams are open already, and compared on the open files.
constexpr std::array BEFORE_THE_OPENS = {
    check{input_and_output_named_as_one, say_same_name},
    check{input_and_key_named_as_one_stream, say_same_pipe},
};
// The input open, the output not yet.
constexpr std::array BEFORE_THE_OUTPUT = {
    check{output_and_key_named_as_one, say_same_key},
    check{output_named_like_standard_output, say_output_not_opened},
    check{output_named_as_standard_input_data, say_same_name},
    check{output_named_as_standard_input_key, say_same_key},
};
// The input and the output open.
constexpr std::array WITH_THE_OUTPUT = {
    check{input_and_output_open_as_one, say_same_name},
};
// The key open too.
constexpr std::array WITH_THE_KEY = {
    check{output_and_key_open_as_one, say_same_key},
    check{input_and_key_open_as_one_stream, say_same_pipe},
};

// Returns whether none of `checks` holds; the first that does says so.
bool passed(std::span<const check> checks) {
  for (const check& each : checks) {
    if (each.holds()) {
      each.says();
      return false;
    }
  }
  return true;
}

// ---- the files ----

// Returns whether the files are open and none is another's; else the run
// has said why not. Each group of checks comes as soon as its names or
// files are at hand, and before the next open.
bool open_and_check_files() {
  in_handle = in_is_dash ? platform::standard_input() : platform::open_for_reading(in_name);
  if (in_handle == platform::NO_HANDLE) return failed(action::open, in_name);
  if (!passed(BEFORE_THE_OUTPUT)) return false;
  out_handle = out_is_standard_output ? platform::standard_output()
                                      : platform::open_output(out_name, in_handle);
  if (out_handle == platform::NO_HANDLE) return failed(action::open, out_name);
  if (!passed(WITH_THE_OUTPUT)) return false;
  if (out_is_standard_output) platform::adopt_output(out_handle);
  if (key_name == nullptr) return true;
  key_handle = key_is_dash ? platform::standard_input() : platform::open_for_reading(key_name);
  if (key_handle == platform::NO_HANDLE) return failed(action::open, key_name);
  return passed(WITH_THE_KEY);
}

// ---- the keys ----

// Returns whether the key is at hand: a key file, or the password asked.
bool take_keys() {
  use_key_file = key_name != nullptr ? 1 : 0;
  if (use_key_file) return true;
  // Standard input is the data: not one byte of it may be taken as a key.
  bool keys_from_terminal =
      in_is_dash || platform::same_file(in_handle, platform::standard_input());
  if (keys_from_terminal && platform::move_dialogue_to_terminal() != 0)
    return failed(action::read, THE_PASSWORD);
  int asked = ask_password();
  // Without the turn another dialogue's unechoed mode could be taken for
  // the terminal's own: the user is told what is missing.
  if (asked == TERMINAL_NOT_HELD) return failed(action::lock, THE_TERMINAL);
  if (asked != 0) return failed(action::read, THE_PASSWORD);
  return true;
}

// ---- the transform and the end ----

cipher::transform_result transform() {
  cipher::transform_result result =
      use_key_file ? cipher::xor_with_key_file() : cipher::xor_with_password();
  platform::wipe(cipher::password);
  return result;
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

// Returns the exit status: a failed transform's output cleaned up, or every
// file closed and the output kept, each failure said.
int end(cipher::transform_result result) {
  if (result != cipher::transform_result::done) {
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
  // The output is complete once its own close has succeeded, the system
  // having taken every byte (a network file system tells at the close of a
  // write it could not make): a signal until here, the input's close
  // included, removes it, and one from here on keeps it whole.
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

}  // namespace

int run(int argc, char** argv) {
  if (argc <= 2) return show_version_or_usage(argc, argv);
  take_names(argc, argv);
  if (!passed(BEFORE_THE_OPENS) || !open_and_check_files() || !take_keys()) return RUN_FAILED;
  return end(transform());
}

}  // namespace front
