// The built program on Windows, end to end: what the POSIX tests show with
// FIFOs, signals, resource limits and a pseudo-terminal, shown here with
// Windows' own named pipes, a killed process, a small disk and a pipe for
// the keys. The dialogue and the page on the console are checked by hand
// on wine's console (see the README).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support.hpp"

namespace {

using namespace support::texts;

using support::could_not;
using support::expected_xor;
using support::file_exists;
using support::read_file;
using support::write_file;

class Windows : public support::in_folder {
 protected:
  Windows() : in_folder(51, 52) {}
  using in_folder::velmix;
  // With `keys` on its standard input.
  support::run_result velmix(const std::vector<std::string>& args, const std::string& keys) const {
    support::run_options options;
    options.input = keys;
    return velmix(args, options);
  }
  // The test's folder in full, its parts joined by `separator`.
  std::string folder_joined_by(char separator) const {
    std::string folder = std::filesystem::absolute(dir.root_path()).string();
    for (char& c : folder)
      if (c == '/' || c == '\\') c = separator;
    return folder;
  }
};

// Whether `disk` is one of the file systems of at most 1 MiB that ctest
// mounts beside the tests.
bool is_small_disk(const std::string& disk) {
  ULARGE_INTEGER total{};
  std::wstring wide_disk = std::filesystem::path(disk).wstring();
  return GetDiskFreeSpaceExW(wide_disk.c_str(), nullptr, &total, nullptr) &&
         total.QuadPart <= 1024ULL * 1024;
}

// Through a pipe each entry ends with a carriage return; a line feed is an
// ordinary character of the password.
TEST_F(Windows, PipedPasswordMatchesTheFormula) {
  struct piped_case {
    std::string keys;
    std::string password;
    std::string output;
  };
  const std::string asked = FIRST + SECOND;
  const std::string asked_again = asked + MISMATCH + asked;
  for (const piped_case& c : std::vector<piped_case>{
           {"pw\rpw\r", "pw", asked},
           {"\r\r", "", asked},
           {"one\rtwo\rline\nfeed\rline\nfeed\r", "line\nfeed", asked_again},
           {"k3y\x01\xfe\rk3y\x01\xfe\r", "k3y\x01\xfe", asked},
       }) {
    SCOPED_TRACE(c.keys);
    auto result = velmix({"in", "out"}, c.keys);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, c.output);
    EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(input, c.password, OFFSET));
  }
}

// "-" for standard input and output: a filter, with no message in the data;
// the same stream as both input and key is refused. Without a console the
// password cannot be asked when standard input is the data.
TEST_F(Windows, StandardStreamsAsFiles) {
  struct stream_case {
    std::vector<std::string> args;
    std::string fed;
    int status;
    std::string output;
    std::string out_file;
  };
  const std::string encoded = expected_xor(input, key, OFFSET);
  for (const stream_case& c : std::vector<stream_case>{
           {{"-", "out", "key"}, input, 0, "", encoded},
           {{"in", "-", "key"}, "", 0, encoded, ""},
           {{"-", "-", "key"}, input, 0, encoded, ""},
           {{"in", "out", "-"}, key, 0, "", encoded},
           {{"-", "out", "-"}, key, 1, SAME_PIPE, ""},
           {{"-", "out"}, "pw\rpw\r", 1, could_not("read", THE_PASSWORD), ""},
       }) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::filesystem::remove(path("out"));
    support::run_options options;
    options.cwd = dir.root_path();
    options.input = c.fed;
    auto result = support::run_velmix(c.args, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_SAME_BYTES(result.output, c.output);
    EXPECT_SAME_BYTES(read_file(path("out")), c.out_file);
  }
}

// The shell's own `< f` and `>> f`: cmd's, and a Unix shell's around
// tools/wine-run, whose handles wine makes from the shell's descriptors and
// knows no volume of. A file met both by name and as a stream is refused,
// as on Linux, and an output appended to is never cut. Only a Unix shell's
// `>> o` with the output named o cannot be proved standard output's file:
// the run is refused, o neither cut nor written in another's place.
TEST_F(Windows, FilesGivenByTheShell) {
  enum class shells { both, cmd, unix_sh };
  struct shell_case {
    std::string command;
    shells by;
    int status;
    std::string output;
    std::vector<std::pair<std::string, std::string>> files;  // name, contents after
  };
  const std::string twice = support::random_bytes(10000, 55);
  const std::string head = "HEAD\n";
  const std::string appended = head + expected_xor(input, key, OFFSET);
  const std::string no_password = could_not("read", THE_PASSWORD);
  const std::vector<shell_case> cases = {
      // Refused before the output is opened, which cmd's `< f` lets nobody
      // write.
      {"velmix - f key < f", shells::both, 1, SAME_NAME, {{"f", twice}}},
      {"velmix in f - < f", shells::both, 1, SAME_KEY, {{"f", twice}}},
      {"velmix f - key >> f", shells::both, 1, SAME_NAME, {{"f", twice}}},
      {"velmix f new < f", shells::cmd, 1, no_password, {{"f", twice}, {"new", ""}}},
      {"setsid velmix f new < f", shells::unix_sh, 1, no_password, {{"f", twice}, {"new", ""}}},
      {"velmix - out f < f", shells::both, 0, "", {{"out", expected_xor(twice, twice, OFFSET)}}},
      {"velmix in - key >> o", shells::both, 0, "", {{"o", appended}}},
      {"velmix in o key >> o", shells::cmd, 0, "", {{"o", appended}}},
      {"velmix in o key >> o", shells::unix_sh, 1, could_not("open", "o"), {{"o", head}}},
  };
  for (shells shell : {shells::cmd, shells::unix_sh}) {
    if (shell == shells::unix_sh && !support::unix_shell_available()) {
      std::cout << "no Unix shell beside Windows: its cases are left out\n";
      continue;
    }
    for (const shell_case& c : cases) {
      if (c.by != shells::both && c.by != shell) continue;
      SCOPED_TRACE((shell == shells::cmd ? "cmd: " : "sh: ") + c.command);
      write_file(path("f"), twice);
      write_file(path("o"), head);
      std::filesystem::remove(path("out"));
      std::filesystem::remove(path("new"));
      auto result = shell == shells::cmd ? support::run_in_cmd(c.command, dir.root_path())
                                         : support::run_in_unix_shell(c.command, dir.root_path());
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.output, c.output);
      for (const auto& [name, contents] : c.files)
        EXPECT_SAME_BYTES(read_file(path(name)), contents) << name;
      EXPECT_SAME_BYTES(read_file(path("in")), input);
      EXPECT_SAME_BYTES(read_file(path("key")), key);
    }
  }
}

// Standard output's file named through the device namespace and the other
// prefixes that Win32 does not read as a path (\\.\, //./, \??\, \\?\,
// wine's \\.\UNIX\): as plainly named, it is appended to through cmd's
// `>> o`, whose handle shows its volume, and refused from a Unix shell,
// whose handle wine makes without one; never cut, never written over its
// start.
TEST_F(Windows, StandardOutputsFileInEveryPrefixedSpelling) {
  std::string folder = folder_joined_by('\\');
  std::string forward = folder_joined_by('/');
  std::string lower_drive = folder;
  lower_drive[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower_drive[0])));
  std::vector<std::string> spellings = {
      "\\\\.\\" + folder + "\\o",    "//./" + forward + "/o",   "\\\\.\\" + lower_drive + "\\o",
      "\\\\.\\" + folder + "\\.\\o", "\\??\\" + folder + "\\o", "\\\\?\\" + folder + "\\o",
  };
  const std::string unix_folder = support::unix_name(std::filesystem::path(folder).wstring());
  if (!unix_folder.empty()) {
    std::string unix_spelling = "\\\\.\\UNIX" + unix_folder + "/o";
    for (char& c : unix_spelling)
      if (c == '/') c = '\\';
    spellings.push_back(unix_spelling);
  }
  const std::string head = "HEAD\n";
  enum class shells { cmd, unix_sh };
  for (shells shell : {shells::cmd, shells::unix_sh}) {
    if (shell == shells::unix_sh && !support::unix_shell_available()) continue;
    for (const std::string& name : spellings) {
      const std::string quoted = shell == shells::cmd ? name : "'" + name + "'";
      const std::string command = "velmix in " + quoted + " key >> o";
      SCOPED_TRACE((shell == shells::cmd ? "cmd: " : "sh: ") + command);
      write_file(path("o"), head);
      auto result = shell == shells::cmd ? support::run_in_cmd(command, dir.root_path())
                                         : support::run_in_unix_shell(command, dir.root_path());
      if (shell == shells::cmd) {
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_SAME_BYTES(read_file(path("o")), head + expected_xor(input, key, OFFSET));
      } else {
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, could_not("open", name));
        EXPECT_SAME_BYTES(read_file(path("o")), head);
      }
    }
  }
}

// Under wine a Unix name opens in the process of wine's server, where
// /dev/stdin and the like name the server's streams, not those the shell
// gave: each is a file that cannot be opened, in every spelling Win32 and
// wine take for it, and no message goes where it would lead. Run from /,
// whose drive wine maps to the Unix root, or from a folder of symlinks that
// the shell makes outside the test's own (whose clean-up would follow
// them), with the test's folder as $d. A regression reads or writes the
// server's own streams, which tools/wine-run gives it on /dev/null, and the
// run then ends with status 0.
TEST_F(Windows, NamesOfOwnStreamsUnderWine) {
  if (!support::unix_shell_available()) GTEST_SKIP() << "no Unix shell beside Windows";
  enum class as { input, key, output, error_output, output_of_standard_input };
  enum class from { root, links };
  struct own_stream_case {
    std::string name;
    as role;
    from folder = from::root;
  };
  const std::vector<own_stream_case> cases = {
      {"/dev/stdin", as::input},
      {"/dev/stdin", as::key},
      {"/dev/fd/0", as::input},
      {"/dev/stdout", as::output},
      {"/proc/self/fd/1", as::output},
      {"/dev/stderr", as::error_output},
      // the folder of a process's own descriptors, itself
      {"/dev/fd", as::error_output},
      {"/dev/fd/", as::error_output},
      {R"(\\?\Z:\dev\fd)", as::error_output},
      {"/dev/stdout", as::output_of_standard_input},
      {"/dev/stdin", as::output_of_standard_input},
      // NT and device prefixes, wine's own \??\unix
      {R"(\??\Z:\dev\fd\0)", as::key},
      {R"(\??\unix\dev\stdin)", as::input},
      {R"(\??\Z:\proc\self\cmdline)", as::input},
      {R"(\\?\Z:\dev\stdin)", as::input},
      {R"(\\.\Z:\dev\fd\0)", as::input},
      {R"(\\?\unix\proc\self\fd\0)", as::key},
      {R"(\??\Z:\dev\stdout)", as::output},
      {R"(\\?\unix\dev\stdout)", as::output},
      {R"(\\.\Z:\dev\fd\1)", as::output},
      {R"(\??\Z:\dev\stderr)", as::error_output},
      {R"(\\?\Z:\dev\fd\0)", as::output_of_standard_input},
      // forward slashes, other case, "..", a name relative to /
      {"//?/Z:/proc/self/fd/0", as::input},
      {"Z:/dev/stdin", as::input},
      {R"(Z:\DEV\STDIN)", as::input},
      {R"(\??\Z:\PROC\SELF\CMDLINE)", as::input},
      {"Z:/Proc/Self/Fd/1", as::output},
      {R"(Z:\proc\..\dev\stdin)", as::input},
      {R"(\\.\Z:\tmp\..\dev\fd\0)", as::input},
      {R"(dev\stdin)", as::input},
      // through symlinks: devices -> /dev, self -> /proc/self, and
      // cmdline -> /proc/self/cmdline
      {"devices/stdin", as::input, from::links},
      {R"(self\fd\0)", as::key, from::links},
      {"cmdline", as::input, from::links},
      {"devices/stdout", as::output, from::links},
      {"self/fd/1", as::output, from::links},
  };
  const std::string head = "HEAD\n";
  for (const own_stream_case& c : cases) {
    const std::string name = "'" + c.name + "'";
    std::string run;
    switch (c.role) {
      case as::input: run = "velmix " + name + R"( "$d/o" "$d/key" < "$d/in")"; break;
      case as::key: run = R"(velmix "$d/in" "$d/o" )" + name + R"( < "$d/key")"; break;
      case as::output: run = R"(velmix "$d/in" )" + name + R"( "$d/key" >> "$d/o")"; break;
      case as::error_output: run = R"(velmix "$d/in" )" + name + R"( "$d/key" 2> "$d/err")"; break;
      case as::output_of_standard_input:
        run = "velmix - " + name + R"( "$d/key" < "$d/in" >> "$d/o")";
        break;
    }
    SCOPED_TRACE(run);
    write_file(path("o"), head);
    std::filesystem::remove(path("err"));
    auto result = support::run_in_unix_shell(
        R"(d=$(pwd -P) && l=$(mktemp -d) || exit 99
ln -s /dev "$l/devices" && ln -s /proc/self "$l/self" && ln -s /proc/self/cmdline "$l/cmdline" &&
(cd )" + std::string(c.folder == from::root ? "/" : R"("$l")") +
            " && " + run + R"()
s=$?; rm -r "$l"; exit $s)",
        dir.root_path());
    const std::string refused = could_not("open", c.name);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, c.role == as::error_output ? "" : refused);
    if (c.role == as::error_output) {
      EXPECT_EQ(read_file(path("err")), refused);
    }
    EXPECT_SAME_BYTES(read_file(path("o")), head);
    EXPECT_SAME_BYTES(read_file(path("in")), input);
    EXPECT_SAME_BYTES(read_file(path("key")), key);
  }
}

// The same prefixes on the test's own files open them as any spelling does.
TEST_F(Windows, PrefixedNamesOfFilesOpenThem) {
  std::string folder = folder_joined_by('\\');
  std::string forward = folder_joined_by('/');
  auto result =
      velmix({"\\\\?\\" + folder + "\\in", "\\??\\" + folder + "\\out", "//?/" + forward + "/key"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(input, key, OFFSET));
}

// Wine turns each byte of a Unix name that is not UTF-8 into U+FFFD, and
// then opens whichever file of the folder it meets first whose name turns
// alike: such a name cannot be known for the one given. It is refused as
// input, output and key alike, and neither file is read or written. The
// shell makes the files, a\377b and a\376b, and names the second.
TEST_F(Windows, NamesThatAreNotUtf8UnderWine) {
  if (!support::unix_shell_available()) GTEST_SKIP() << "no Unix shell beside Windows";
  const std::string shown =
      "a\xef\xbf\xbd"
      "b";
  const std::string head = "HEAD\n";
  for (const char* names : {R"("$n" o key)", R"(in "$n" key)", R"(in o "$n")"}) {
    SCOPED_TRACE(names);
    write_file(path("o"), head);
    auto result = support::run_in_unix_shell(
        R"(f=$(printf 'a\377b') n=$(printf 'a\376b') && printf AAAA > "$f" && printf BBBB > "$n" &&
velmix )" + std::string(names) +
            R"(
s=$?; cat "$f" > first; cat "$n" > named; rm -f "$f" "$n"; exit $s)",
        dir.root_path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, could_not("open", shown));
    EXPECT_SAME_BYTES(read_file(path("first")), "AAAA");
    EXPECT_SAME_BYTES(read_file(path("named")), "BBBB");
    EXPECT_SAME_BYTES(read_file(path("o")), head);
    EXPECT_SAME_BYTES(read_file(path("in")), input);
    EXPECT_SAME_BYTES(read_file(path("key")), key);
  }
}

TEST_F(Windows, PasswordAndKeyFileWithTheSameBytesAgree) {
  std::string secret = "k3y\x01\xfe";
  write_file(path("secret"), secret);
  ASSERT_EQ(velmix({"in", "by_password"}, secret + "\r" + secret + "\r").status, 0);
  ASSERT_EQ(velmix({"in", "by_key", "secret"}).status, 0);
  EXPECT_SAME_BYTES(read_file(path("by_password")), read_file(path("by_key")));
  ASSERT_EQ(velmix({"by_key", "back"}, secret + "\r" + secret + "\r").status, 0);
  EXPECT_SAME_BYTES(read_file(path("back")), input);
}

TEST_F(Windows, InputEndingMidDialogueFailsAndLeavesTheOutput) {
  for (const std::string& keys : {std::string(""), std::string("abc\r"), std::string("a\rb\r")}) {
    SCOPED_TRACE(keys);
    write_file(path("out"), "precious");
    auto result = velmix({"in", "out"}, keys);
    EXPECT_EQ(result.status, 1);
    const std::string failure = could_not("read", THE_PASSWORD);
    ASSERT_GE(result.output.size(), failure.size());
    EXPECT_EQ(result.output.substr(result.output.size() - failure.size()), failure);
    EXPECT_EQ(read_file(path("out")), "precious");
  }
}

// A hard link is the same file under another name, as on POSIX.
TEST_F(Windows, HardLinksAreRefusedAsTheSameFile) {
  ASSERT_TRUE(support::make_hard_link(path("in"), path("in_link")));
  ASSERT_TRUE(support::make_hard_link(path("key"), path("key_link")));
  struct refusal {
    std::vector<std::string> args;
    std::string message;
  };
  for (const refusal& c : std::vector<refusal>{
           {{"in", "in_link", "key"}, SAME_NAME},
           {{"in", "IN", "key"}, SAME_NAME},
           {{"in", "key_link", "key"}, SAME_KEY},
           {{"in", "key", "key_link"}, SAME_KEY},
       }) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    auto result = velmix(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, c.message);
    EXPECT_SAME_BYTES(read_file(path("in")), input);
    EXPECT_SAME_BYTES(read_file(path("key")), key);
  }
}

// A named pipe given twice, in any spelling, is refused before it is
// opened: the run must not wait for the pipe, nor take its one instance.
TEST_F(Windows, OneNamedPipeUnderTwoNamesIsRefusedWithoutWaiting) {
  support::named_pipe pipe = support::make_named_pipe();
  std::string other_spelling = pipe.name;
  for (char& c : other_spelling) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct refusal {
    std::vector<std::string> args;
    std::string message;
  };
  for (const refusal& c : std::vector<refusal>{
           {{pipe.name, other_spelling, "key"}, SAME_NAME},
           {{"in", pipe.name, other_spelling}, SAME_KEY},
           {{pipe.name, "out", other_spelling}, SAME_PIPE},
           {{"NUL", "out", "nul"}, SAME_PIPE},
       }) {
    SCOPED_TRACE(c.message);
    support::run_options options;
    options.cwd = dir.root_path();
    options.stdout_path = path("said");
    auto run = support::start_run(c.args, options);
    auto result = support::wait_for_run(run, 10000);
    EXPECT_EQ(result.status, 1) << "-2: the run waited";
    EXPECT_EQ(read_file(path("said")), c.message);
  }
  support::close_pipe(pipe);
}

// Serves `bytes` on a named pipe from a thread of the test's; with
// `disconnect`, ends as a server that keeps its pipe does: the bytes
// flushed to the client, then the client disconnected.
struct served_pipe {
  support::named_pipe pipe = support::make_named_pipe();
  std::thread server;
  explicit served_pipe(const std::string& bytes, bool disconnect = false) {
    server = std::thread([this, bytes, disconnect] {
      if (support::wait_for_client(pipe) && support::write_to(pipe, bytes) && disconnect) {
        FlushFileBuffers(pipe.end);
        DisconnectNamedPipe(pipe.end);
      }
      support::close_pipe(pipe);
    });
  }
  ~served_pipe() { server.join(); }
};

// A server that disconnects its client once it has read everything (the
// way DisconnectNamedPipe's documentation gives) has ended the data, as one
// that closes its end has: as input and as key.
TEST_F(Windows, APipeWhoseServerDisconnectsEndsItsData) {
  const std::string piped = support::random_bytes(20000, 57);
  for (bool as_key : {false, true}) {
    SCOPED_TRACE(as_key ? "as key" : "as input");
    served_pipe served(piped, true);
    std::filesystem::remove(path("out"));
    auto result =
        as_key ? velmix({"in", "out", served.pipe.name}) : velmix({served.pipe.name, "out", "key"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_SAME_BYTES(read_file(path("out")), as_key ? expected_xor(input, piped, OFFSET)
                                                     : expected_xor(piped, key, OFFSET));
  }
}

// A pipe's name in each spelling Win32 takes: by its folder, in the device
// namespace or not (\\.\pipe\x, //./pipe/x, \\?\pipe\x, //?/pipe/x,
// \??\pipe\x), and by its object under the root.
std::vector<std::string> spellings_of_pipe(const std::string& name) {
  const std::string leaf = name.substr(name.rfind('\\') + 1);
  return {"\\\\.\\pipe\\" + leaf, "//./pipe/" + leaf,
          "\\\\?\\pipe\\" + leaf, "//?/PIPE/" + leaf,
          "\\??\\pipe\\" + leaf,  "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\" + leaf};
}

// A pipe of one instance, in every spelling: the checks judge it by its name
// and never connect, so that the run's own open is its one client and reads
// what the server gives it.
TEST_F(Windows, APipeInEverySpellingIsOpenedOnce) {
  const std::string piped = support::random_bytes(3000, 56);
  std::size_t count = spellings_of_pipe("\\\\.\\pipe\\x").size();
  for (std::size_t i = 0; i < count; ++i) {
    for (bool as_key : {false, true}) {
      served_pipe served(as_key ? key : piped);
      const std::string name = spellings_of_pipe(served.pipe.name)[i];
      SCOPED_TRACE(name + (as_key ? " as key" : " as input"));
      std::filesystem::remove(path("out"));
      auto result = as_key ? velmix({"in", "out", name}) : velmix({name, "out", "key"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, "");
      EXPECT_SAME_BYTES(read_file(path("out")), as_key ? expected_xor(input, key, OFFSET)
                                                       : expected_xor(piped, key, OFFSET));
    }
  }
}

// Two pipes are two, in any spelling: each is opened once, as input and as
// key, and neither name is opened to be compared with standard input, the
// data.
TEST_F(Windows, TwoPipesAreTwoAndNeitherIsOpenedByTheChecks) {
  const std::string piped = support::random_bytes(3000, 57);
  {
    served_pipe data(piped);
    served_pipe key_pipe(key);
    auto result = velmix({data.pipe.name, "out", spellings_of_pipe(key_pipe.pipe.name)[2]});
    EXPECT_EQ(result.status, 0);
    EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(piped, key, OFFSET));
  }
  for (std::size_t i = 0; i < spellings_of_pipe("\\\\.\\pipe\\x").size(); ++i) {
    served_pipe key_pipe(key);
    const std::string name = spellings_of_pipe(key_pipe.pipe.name)[i];
    SCOPED_TRACE("- out " + name);
    support::run_options options;
    options.input = piped;
    auto result = velmix({"-", "out", name}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(piped, key, OFFSET));
  }
}

// What follows a prefix that Win32 leaves unread decides: a drive's letter,
// a colon and a backslash, a share (UNC\) or wine's Unix root is a file,
// opened and compared; anything else a device, compared by its name and
// never opened. One name as input and key: a file may be both, or cannot be
// opened; a device named twice is one stream.
TEST_F(Windows, WhatAPrefixedNameReaches) {
  std::string unix_in = support::unix_name(std::filesystem::absolute(path("in")).wstring());
  for (char& c : unix_in)
    if (c == '/') c = '\\';
  struct reach_case {
    std::string name;  // input and key
    int status;
    std::string output;  // or, with status 0, the input combined with itself
  };
  std::vector<reach_case> cases = {
      // drives at both ends of the alphabet, in both cases
      {R"(\\.\A:\nothing\f)", 1, could_not("open", R"(\\.\A:\nothing\f)")},
      {R"(\\.\a:\nothing\f)", 1, could_not("open", R"(\\.\a:\nothing\f)")},
      // not a drive: a character beside the letters, or no colon
      {R"(\\.\1:\f)", 1, SAME_PIPE},
      {R"(\\.\[:\f)", 1, SAME_PIPE},
      {R"(\\.\{:\f)", 1, SAME_PIPE},
      {R"(\\.\ab\f)", 1, SAME_PIPE},
      // a share, in lower case too
      {R"(\\?\unc\nohost\share\f)", 1, could_not("open", R"(\\?\unc\nohost\share\f)")},
  };
  if (!unix_in.empty()) {
    cases.push_back({"\\\\.\\Z:" + unix_in, 0, ""});
    cases.push_back({"\\\\.\\z:" + unix_in, 0, ""});
  }
  for (const reach_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path("out"));
    auto result = velmix({c.name, "out", c.name});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
    if (c.status == 0) {
      EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(input, input, OFFSET));
    }
  }
  // A device and a pipe of the same name are two.
  auto result = velmix({"NUL", "out", R"(\\.\pipe\NUL)"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("open", R"(\\.\pipe\NUL)"));
}

// One pipe as input and key, twice in one spelling or in two, is refused
// before either is opened, as on Linux, and without waiting for the pipe.
TEST_F(Windows, OnePipeInTwoSpellingsIsRefusedBeforeAnyOpen) {
  support::named_pipe pipe = support::make_named_pipe();
  const std::vector<std::string> names = spellings_of_pipe(pipe.name);
  for (std::size_t i = 0; i < 2 * names.size(); ++i) {
    // Each spelling given twice, and each with the next.
    const std::string& first = names[i / 2];
    const std::string& second = names[(i / 2 + i % 2) % names.size()];
    SCOPED_TRACE(std::string(first).append(" and ").append(second));
    support::run_options options;
    options.cwd = dir.root_path();
    options.stdout_path = path("said");
    auto run = support::start_run({first, "out", second}, options);
    auto result = support::wait_for_run(run, 10000);
    EXPECT_EQ(result.status, 1) << "-2: the run waited";
    EXPECT_EQ(read_file(path("said")), SAME_PIPE);
    EXPECT_FALSE(file_exists(path("out")));
  }
  support::close_pipe(pipe);
}

// A key longer than a block through a pipe cannot start again from its
// first byte; a short one is repeated from memory.
TEST_F(Windows, KeyThroughAPipe) {
  {
    served_pipe long_key(support::random_bytes(9000, 53));
    auto result = velmix({"in", "out", long_key.pipe.name});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, could_not("rewind", long_key.pipe.name));
    EXPECT_FALSE(file_exists(path("out")));
  }
  served_pipe short_key(key);
  auto result = velmix({"in", "out", short_key.pipe.name});
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(input, key, OFFSET));
}

TEST_F(Windows, NamesInAnyLanguage) {
  const std::string name = "\xc3\xbcn\xc3\xaf \xe2\x95\x94 \xce\xb1\xce\xb2";  // ünï ╔ αβ
  write_file(path(name), input);
  auto result = velmix({name, name + ".out", "key"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_SAME_BYTES(read_file(path(name + ".out")), expected_xor(input, key, OFFSET));
  // Shown as given, in UTF-8, where the messages go into a pipe.
  result = velmix({"missing " + name, "out", "key"});
  EXPECT_EQ(result.output, could_not("open", "missing " + name));
}

// Into a pipe or a file the page is written in code page 437, as the
// program always wrote it, and ends at once.
TEST_F(Windows, HelpPageIntoAPipeOrAFileIsCodePage437) {
  const std::string utf8_page = read_file(support::fixture_path("usage_page.utf8"));
  ASSERT_FALSE(utf8_page.empty());
  const std::string page = support::frame_in_cp437(utf8_page) + "\n";
  struct page_case {
    std::vector<std::string> args;
    bool into_file;
    int status;
  };
  for (const page_case& c : std::vector<page_case>{
           {{}, false, 1}, {{"onlyone"}, false, 1}, {{"-h"}, false, 0}, {{"--help"}, true, 0}}) {
    SCOPED_TRACE(c.args.empty() ? std::string("no name") : c.args[0]);
    support::run_result result;
    if (c.into_file) {
      support::run_options options;
      options.cwd = dir.root_path();
      options.stdout_path = path("help.txt");
      auto run = support::start_run(c.args, options);
      result = support::wait_for_run(run);
      result.output = read_file(path("help.txt"));
    } else {
      result = velmix(c.args);
    }
    EXPECT_EQ(result.status, c.status);
    EXPECT_SAME_BYTES(result.output, page);
  }
}

TEST_F(Windows, MessagesAndStatuses) {
  ASSERT_TRUE(support::make_folder(path("folder")));
  write_file(path("out"), "old");
  struct message_case {
    std::vector<std::string> args;
    int status;
    std::string output;
    std::string out;  // what "out" holds afterwards
  };
  for (const message_case& c : std::vector<message_case>{
           {{"--version"}, 0, VERSION_LINE, "old"},
           {{"in", "out", "key"}, 0, "", expected_xor(input, key, OFFSET)},
           {{"missing", "out", "key"}, 1, could_not("open", "missing"), "old"},
           {{"in", "out", "missing"}, 1, could_not("open", "missing"), "old"},
           {{"in", "no/such/folder/out", "key"}, 1, could_not("open", "no/such/folder/out"), "old"},
           {{"folder", "out", "key"}, 1, could_not("read", "folder"), "old"},
           {{"in", "out", "folder"}, 1, could_not("read", "folder"), "old"},
           {{"in", "folder", "key"}, 1, could_not("open", "folder"), "old"},
           {{"in", "in", "key"}, 1, SAME_NAME, "old"},
           {{"in", "key", "key"}, 1, SAME_KEY, "old"},
           {{"a\x01z", "out", "key"}, 1, could_not("open", "a?z"), "old"},
       }) {
    SCOPED_TRACE(c.args[0]);
    write_file(path("out"), "old");
    auto result = velmix(c.args);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_SAME_BYTES(read_file(path("out")), c.out);
    EXPECT_SAME_BYTES(read_file(path("in")), input);
  }
}

// The run held in its transform, its input a named pipe fed by the test,
// once the first block has reached the output.
class Held : public Windows, public ::testing::WithParamInterface<bool> {
 protected:
  void start_held(bool existing) {
    if (existing) write_file(path("out"), "old contents");
    support::run_options options;
    options.cwd = dir.root_path();
    run = support::start_run({feed.name, "out", "key"}, options);
    ASSERT_TRUE(support::wait_for_client(feed)) << "the run never opened its input";
    first_block = support::random_bytes(BLOCK, 54);
    ASSERT_TRUE(support::write_to(feed, first_block));
    ASSERT_TRUE(support::wait_for_size(path("out"), BLOCK, 10000));
  }
  void TearDown() override {
    support::kill_run(run);
    support::close_pipe(feed);
  }
  support::named_pipe feed = support::make_named_pipe();
  support::started_run run;
  std::string first_block;
};

// Marked for deletion when the guard arms, the output goes even when the
// process is ended where no handler runs.
TEST_P(Held, KilledRunLeavesNoOutput) {
  start_held(GetParam());
  support::kill_run(run);
  EXPECT_FALSE(file_exists(path("out")));
}

// And the mark is taken back when the run completes.
TEST_P(Held, CompletedRunKeepsItsOutput) {
  start_held(GetParam());
  support::close_pipe(feed);
  EXPECT_EQ(support::wait_for_run(run).status, 0);
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(first_block, key, OFFSET));
}

// Changes byte `at` of the file `name` in place and puts its last write
// time back as it was, as a program may; false if a step failed.
bool rewrite_keeping_write_time(const std::string& name, DWORD at) {
  std::wstring wide_name = std::filesystem::path(name).wstring();
  HANDLE file = CreateFileW(wide_name.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILETIME written{};
  OVERLAPPED where{};
  where.Offset = at;
  unsigned char byte = 0;
  DWORD count = 0;
  bool done = GetFileTime(file, nullptr, nullptr, &written) &&
              ReadFile(file, &byte, 1, &count, &where) && count == 1;
  byte = static_cast<unsigned char>(~byte);
  done = done && WriteFile(file, &byte, 1, &count, &where) && count == 1 &&
         SetFileTime(file, nullptr, nullptr, &written);
  CloseHandle(file);
  return done;
}

// A key file longer than a block rewritten under the run, its last write
// time put back: its change time shows it all the same, and the run ends
// without an output. Wine gives the Linux file's, which nobody can set back.
TEST_P(Held, KeyRewrittenWithItsWriteTimePutBackEndsTheRun) {
  write_file(path("key"), support::random_bytes(2 * BLOCK + 100, 55));
  start_held(GetParam());
  ASSERT_TRUE(rewrite_keeping_write_time(path("key"), BLOCK + 5));
  // Enough for the stream to come round to the key's end; the run may stop
  // reading before the last of it.
  for (int blocks = 0; blocks < 3; ++blocks)
    if (!support::write_to(feed, first_block)) break;
  support::close_pipe(feed);
  EXPECT_EQ(support::wait_for_run(run).status, 1);
  EXPECT_FALSE(file_exists(path("out")));
}

INSTANTIATE_TEST_SUITE_P(Outputs, Held, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Existing" : "New");
                         });

// The output on a file system of 16 KiB, mounted by ctest: the input does
// not fit, and the clean-up is what a full disk leaves. One test for the
// three kinds of output, since they share the disk.
TEST_F(Windows, FullDiskCleansUpOnlyTheOutput) {
  const std::string disk = support::beside_tests("small-disk");
  if (!is_small_disk(disk))
    GTEST_SKIP() << "no small disk at " << disk << " (ctest mounts one when it runs as root)";
  const std::string out = disk + "\\out";
  const std::string other = disk + "\\other";
  enum class output_kind { new_file, existing_file, hard_link };
  for (output_kind kind :
       {output_kind::new_file, output_kind::existing_file, output_kind::hard_link}) {
    SCOPED_TRACE(static_cast<int>(kind));
    if (kind != output_kind::new_file) write_file(out, "old contents");
    if (kind == output_kind::hard_link) {
      ASSERT_TRUE(support::make_hard_link(out, other));
    }
    auto result = velmix({"in", out, "key"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, could_not("write", out));
    if (kind == output_kind::hard_link) {
      // Removing one name of two would leave the partial file under the other.
      EXPECT_EQ(read_file(out), "");
      EXPECT_EQ(read_file(other), "");
      EXPECT_TRUE(support::same_file_index(out, other));
    } else {
      EXPECT_FALSE(file_exists(out));
    }
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    std::filesystem::remove(other, ignored);
  }
}

// Wine gives no volume serial for a tmpfs, nor for a handle it made from a
// Unix shell's descriptor, and two fresh tmpfs number their first files
// alike: a file on each, with the same file index. Alike is no proof of one
// file: the output named is written as itself, and nothing goes through
// standard output open on the other. Given by cmd, by a Unix shell, and by a
// Windows parent that opened standard output's file for writing alone: a
// handle without the right to read its times, where only the sizes tell the
// files apart (the output 10 bytes, standard output's file none). On two
// small disks mounted by ctest.
TEST_F(Windows, FilesOfTwoDisksWithoutSerialsAreNotOne) {
  const std::string first = support::beside_tests("twin-disk-1");
  const std::string second = support::beside_tests("twin-disk-2");
  if (!is_small_disk(first) || !is_small_disk(second))
    GTEST_SKIP() << "no small disks at " << first << " and " << second
                 << " (ctest mounts them when it runs as root)";
  const std::string in = path("in");
  const std::string in_key = path("key");
  enum class parents { cmd, unix_sh, windows_program };
  for (parents parent : {parents::cmd, parents::unix_sh, parents::windows_program}) {
    if (parent == parents::unix_sh && !support::unix_shell_available()) continue;
    SCOPED_TRACE(parent == parents::cmd       ? "cmd"
                 : parent == parents::unix_sh ? "sh"
                                              : "a Windows program's handle");
    write_file(first + "\\o", "");
    write_file(second + "\\o", "0123456789");
    ASSERT_TRUE(support::same_file_index(first + "\\o", second + "\\o"))
        << "the two disks number their files apart, and show nothing";
    support::run_result result;
    if (parent == parents::windows_program) {
      support::run_options options;
      options.cwd = support::beside_tests(".");
      options.stdout_path = first + "\\o";
      auto run = support::start_run({in, "twin-disk-2\\o", in_key}, options);
      result = support::wait_for_run(run);
    } else {
      // Each shell's quotes and folder separator.
      const std::string quote = parent == parents::cmd ? "\"" : "'";
      const std::string separator = parent == parents::cmd ? "\\" : "/";
      std::string command = "velmix ";
      command.append(quote).append(in).append(quote);
      command.append(" twin-disk-2").append(separator).append("o ");
      command.append(quote).append(in_key).append(quote);
      command.append(" > twin-disk-1").append(separator).append("o");
      result = parent == parents::cmd
                   ? support::run_in_cmd(command, support::beside_tests("."))
                   : support::run_in_unix_shell(command, support::beside_tests("."));
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_SAME_BYTES(read_file(first + "\\o"), "");
    EXPECT_SAME_BYTES(read_file(second + "\\o"), expected_xor(input, key, OFFSET));
  }
}

}  // namespace
