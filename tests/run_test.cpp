// The built program end to end in key-file mode: messages, statuses, the
// order of opens, and what is left on disk.
#include <gtest/gtest.h>
// Named pipes of the file system, devices, symlinks, mode bits, resource
// limits and closed descriptors are POSIX's; the tests of them are marked
// "POSIX only" below, and windows_test.cpp shows what Windows has instead.
#ifndef _WIN32
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>

#include "support.hpp"

namespace {

using namespace support::texts;

using support::could_not;
using support::expected_xor;
using support::file_exists;
using support::read_file;
using support::run_velmix;
using support::write_file;

#ifndef _WIN32  // POSIX only: mode bits
mode_t mode_of(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}
#endif

class Run : public support::in_folder {
 protected:
  Run() : in_folder(11, 12) {}
};

TEST_F(Run, EncodesAndDecodesWithStatusZeroAndNoOutput) {
  auto encoded = velmix({"in", "out", "key"});
  EXPECT_EQ(encoded.status, 0);
  EXPECT_EQ(encoded.output, "");
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(input, key, OFFSET));
  auto decoded = velmix({"out", "back", "key", "ignored", "names"});
  EXPECT_EQ(decoded.status, 0);
  EXPECT_SAME_BYTES(read_file(path("back")), input);
  EXPECT_FALSE(file_exists(path("ignored")));
}

TEST_F(Run, OverwritesALongerExistingOutput) {
  write_file(path("out"), std::string(50000, 'x'));
  EXPECT_EQ(velmix({"in", "out", "key"}).status, 0);
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(input, key, OFFSET));
}

TEST_F(Run, SameNameIsRefusedBeforeAnyFileIsTouched) {
  auto result = velmix({"in", "in", "key"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, SAME_NAME);
  EXPECT_SAME_BYTES(read_file(path("in")), input);
  // Refused even when the file does not exist: nothing is created.
  result = velmix({"nothing", "nothing", "key"});
  EXPECT_EQ(result.output, SAME_NAME);
  EXPECT_FALSE(file_exists(path("nothing")));
}

TEST_F(Run, OtherSpellingsOfTheInputAreRefused) {
  ASSERT_TRUE(support::make_hard_link(path("in"), path("hard")));
  ASSERT_TRUE(support::make_folder(path("sub")));
  std::vector<std::string> spellings = {"./in", path("in"), "hard", "sub/../in"};
#ifndef _WIN32  // POSIX only: wine's symlinks are a stub
  ASSERT_EQ(symlink("in", path("soft").c_str()), 0);
  spellings.push_back("soft");
#endif
  for (const std::string& spelling : spellings) {
    SCOPED_TRACE(spelling);
    auto result = velmix({"in", spelling, "key"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, SAME_NAME);
    EXPECT_SAME_BYTES(read_file(path("in")), input);
  }
}

#ifndef _WIN32  // POSIX only: FIFOs
// A named pipe given twice is refused before it is opened: its open would
// wait for another end that nobody brings.
TEST_F(Run, OneNamedPipeUnderTwoNamesIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
  struct fifo_case {
    std::vector<std::string> args;
    std::string message;
  };
  // As input and key, it would give each a part of its bytes.
  for (const fifo_case& c : {fifo_case{{"fifo", "./fifo", "key"}, SAME_NAME},
                             fifo_case{{"in", "fifo", "./fifo"}, SAME_KEY},
                             fifo_case{{"fifo", "out", "./fifo"}, SAME_PIPE}}) {
    SCOPED_TRACE(c.message);
    support::run_options options;
    options.cwd = dir.root_path();
    options.stdout_path = path("said");
    pid_t pid = support::start_velmix(c.args, options);
    int wait_status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
      ended = waitpid(pid, &wait_status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      FAIL() << "the run waited on the named pipe";
    }
    EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 1);
    EXPECT_EQ(read_file(path("said")), c.message);
  }
}

#endif

TEST_F(Run, OutputThatIsTheKeyFileIsRefused) {
  std::vector<std::string> outputs = {"key"};
#ifndef _WIN32  // POSIX only: wine's symlinks are a stub
  ASSERT_EQ(symlink("key", path("key_link").c_str()), 0);
  outputs.push_back("key_link");
#endif
  for (const std::string& output : outputs) {
    auto result = velmix({"in", output, "key"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, SAME_KEY);
    EXPECT_SAME_BYTES(read_file(path("key")), key);
  }
}

// A regular file may be both the input and the key, under any of its
// names: each is read through an opening of its own, from its first byte.
TEST_F(Run, OneRegularFileAsInputAndKey) {
  ASSERT_TRUE(support::make_hard_link(path("in"), path("hard")));
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"in", "out", "in"},
                                             {"in", "out", "./in"},
                                             {"hard", "out", "in"},
                                             {"key", "out", "key"}}) {
    SCOPED_TRACE(args[0] + " out " + args[2]);
    auto result = velmix(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
    std::string both = read_file(path(args[0]));
    EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(both, both, OFFSET));
  }
}

TEST_F(Run, MissingInputGivesItsMessageAndCreatesNothing) {
  auto result = velmix({"missing", "out", "key"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("open", "missing"));
  EXPECT_FALSE(file_exists(path("out")));
  // In password mode too: no prompt comes first.
  result = velmix({"missing", "out"});
  EXPECT_EQ(result.output, could_not("open", "missing"));
  EXPECT_FALSE(file_exists(path("out")));
}

TEST_F(Run, OutputThatCannotBeCreatedGivesItsMessage) {
  auto result = velmix({"in", "no/such/folder/out", "key"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("open", "no/such/folder/out"));
}

TEST_F(Run, MissingKeyFileLeavesAnExistingOutputAsItWas) {
  write_file(path("out"), "precious");
  auto result = velmix({"in", "out", "missing_key"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("open", "missing_key"));
  EXPECT_EQ(read_file(path("out")), "precious");
  // A new output stays behind, empty.
  result = velmix({"in", "new_out", "missing_key"});
  EXPECT_EQ(result.output, could_not("open", "missing_key"));
  EXPECT_TRUE(file_exists(path("new_out")));
  EXPECT_EQ(read_file(path("new_out")), "");
}

// Each failure during the transform names its file and ends with status 1.
// One met before a byte could be written leaves an existing output as it was.
TEST_F(Run, FailuresDuringTheTransformNameTheFile) {
  ASSERT_TRUE(support::make_folder(path("folder")));
  struct failure_case {
    std::vector<std::string> args;
    std::string message;
  };
  for (const failure_case& c : std::vector<failure_case>{
           {{"folder", "out", "key"}, could_not("read", "folder")},
           {{"in", "out", "folder"}, could_not("read", "folder")},
       }) {
    SCOPED_TRACE(c.message);
    write_file(path("out"), "old");
    auto result = velmix(c.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, c.message);
    EXPECT_EQ(read_file(path("out")), "old");
  }
}

#ifndef _WIN32  // POSIX only: devices, resource limits, /proc
// A device that refuses every write, private to the test: a regression that
// removed its output could only remove this node. Without the right to make
// one, a symlink to /dev/full does as well, as long as /dev itself is not
// writable: removing the link can never reach the device it points to.
TEST_F(Run, DeviceThatRefusesWritesIsNamedAndKept) {
  bool made = mknod(path("full").c_str(), S_IFCHR | 0600, makedev(1, 7)) == 0;
  if (made) {
    // On a file system mounted nodev the node cannot be opened.
    int usable = open(path("full").c_str(), O_WRONLY);
    made = usable >= 0;
    if (made) {
      close(usable);
    } else {
      unlink(path("full").c_str());
    }
  }
  if (!made) {
    if (access("/dev", W_OK) == 0) GTEST_SKIP() << "cannot make a private device";
    ASSERT_EQ(symlink("/dev/full", path("full").c_str()), 0);
  }
  auto before = support::folder_snapshot(dir.root_path());
  auto result = velmix({"in", "full", "key"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("write", "full"));
  EXPECT_EQ(support::folder_snapshot(dir.root_path()), before);
}

TEST_F(Run, FullDiskRemovesThePartialOutput) {
  support::run_options limited;
  limited.file_size_limit = 10000;  // writes past it fail as on a full disk
  limited.ignored_signals = {SIGXFSZ};
  auto result = velmix({"in", "out", "key"}, limited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("write", "out"));
  EXPECT_FALSE(file_exists(path("out")));
}

TEST_F(Run, KeyFileThatCannotBeRewoundEndsTheRun) {
  // Longer than a block, through a pipe: its end cannot be followed by a
  // restart from the first byte.
  // Named through a link of the test's own rather than /dev/stdin.
  ASSERT_EQ(symlink("/proc/self/fd/0", path("piped_key").c_str()), 0);
  support::run_options piped;
  piped.input = support::random_bytes(9000, 13);
  auto result = velmix({"in", "out", "piped_key"}, piped);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("rewind", "piped_key"));
  EXPECT_FALSE(file_exists(path("out")));
  // A short one is repeated from memory and works.
  piped.input = key;
  result = velmix({"in", "out", "piped_key"}, piped);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(input, key, OFFSET));
}

#endif

TEST_F(Run, LongNamesAreNeverCut) {
  std::string folder = std::string(100, 'd');
  std::string name = folder + "/" + std::string(200, 'n');
  ASSERT_TRUE(support::make_folder(path(folder)));
  std::string copy = name + "_x";  // the same first 200 characters and more
  EXPECT_EQ(velmix({"in", name, "key"}).status, 0);
  EXPECT_EQ(velmix({name, copy, "key"}).status, 0);
  EXPECT_SAME_BYTES(read_file(path(copy)), input);
  auto result = velmix({"missing_" + name, "out", "key"});
  EXPECT_EQ(result.output, could_not("open", "missing_" + name));
}

#ifndef _WIN32  // POSIX only: mode bits, closed descriptors (wine then runs nothing)
TEST_F(Run, NewOutputTakesTheInputsPermissions) {
  struct mode_case {
    mode_t input_mode;
    int umask_value;
    mode_t expected;
  };
  for (const mode_case& c :
       {mode_case{0640, 022, 0640}, mode_case{0444, 022, 0644}, mode_case{0755, 022, 0755},
        mode_case{0666, 077, 0600}, mode_case{06755, 0, 0755}}) {
    SCOPED_TRACE(c.input_mode);
    unlink(path("out").c_str());
    chmod(path("in").c_str(), c.input_mode);
    support::run_options options;
    options.umask_value = c.umask_value;
    EXPECT_EQ(velmix({"in", "out", "key"}, options).status, 0);
    EXPECT_EQ(mode_of(path("out")), c.expected);
  }
  // An existing output keeps its own.
  chmod(path("in").c_str(), 0644);
  chmod(path("out").c_str(), 0600);
  EXPECT_EQ(velmix({"in", "out", "key"}).status, 0);
  EXPECT_EQ(mode_of(path("out")), 0600u);
}

// With standard input or output closed, the files the run opens would take
// descriptors 0 and 1, and messages and prompts would be written into them.
// Each case runs in a fresh folder holding "in" (with a password and more
// after it), "key", "f" and an existing "out".
TEST(ClosedDescriptors, NoFileTakesTheirPlace) {
  if (std::string why = support::closed_descriptors_taken({0, 1, 2}); !why.empty())
    GTEST_SKIP() << why;
  const std::string in = "ab\rab\rSECRET";
  const std::string key = support::random_bytes(333, 15);
  struct closed_case {
    std::vector<std::string> args;
    std::vector<int> closed;
    int status;
    std::string output;  // what the test reads on standard output, if open
    std::string out;     // "out" afterwards
  };
  for (const closed_case& c : std::vector<closed_case>{
           // The same-name refusal, never written into f itself.
           {{"f", "./f", "key"}, {0, 1}, 1, "", "precious"},
           // The refusal of the key as output, never written into the key.
           {{"in", "key", "key"}, {0, 1}, 1, "", "precious"},
           // A key file that cannot be opened: the message not in out.
           {{"in", "out", "nokey"}, {0, 1}, 1, "", "precious"},
           // All three closed: the run itself works.
           {{"in", "out", "key"}, {0, 1, 2}, 0, "", expected_xor(in, key, OFFSET)},
           // The password is never read from the input file.
           {{"in", "out"}, {0}, 1, FIRST + could_not("read", THE_PASSWORD), "precious"},
           // Nor the prompts written into the output.
           {{"in", "out"}, {0, 1}, 1, "", "precious"},
       }) {
    std::string trace = "velmix";
    for (const std::string& arg : c.args) trace.append(" ").append(arg);
    for (int fd : c.closed) trace.append(" ").append(std::to_string(fd)).append(">&-");
    SCOPED_TRACE(trace);
    support::temp_dir dir;
    write_file(dir.path("in"), in);
    write_file(dir.path("key"), key);
    write_file(dir.path("f"), "hello");
    write_file(dir.path("out"), "precious");
    support::run_options options;
    options.cwd = dir.root_path();
    options.closed_descriptors = c.closed;
    auto result = run_velmix(c.args, options);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.output, c.output);
    EXPECT_SAME_BYTES(read_file(dir.path("out")), c.out);
    EXPECT_EQ(read_file(dir.path("in")), in);
    EXPECT_EQ(read_file(dir.path("key")), key);
    EXPECT_EQ(read_file(dir.path("f")), "hello");
  }
}

// A stream closed at start whose place no stand-in can hold, as when the
// limit on open files is reached: the run ends before it opens anything.
// Standard input takes the lowest place, which the loader used and gave
// back; standard error's is past the limit.
// AddressSanitizer's run-time never starts within such a limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool STARTS_WITH_TWO_FILES = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool STARTS_WITH_TWO_FILES = false;
#else
constexpr bool STARTS_WITH_TWO_FILES = true;
#endif
#else
constexpr bool STARTS_WITH_TWO_FILES = true;
#endif

// The stand-in for a closed stream is a socket, which no name opens, and no
// program the run starts inherits it: it is closed on exec, set with fcntl
// after it is made, as on a system without SOCK_CLOEXEC.
TEST(ClosedDescriptors, TheStandInIsASocketClosedOnExec) {
  if (std::string why = support::closed_descriptors_taken({2}); !why.empty()) GTEST_SKIP() << why;
  support::temp_dir dir;
  write_file(dir.path("in"), "data");
  support::run_options options;
  options.cwd = dir.root_path();
  options.closed_descriptors = {2};
  support::piped_run run = support::start_piped({"in", "out"}, options);
  ASSERT_TRUE(support::wait_for_text(run, FIRST)) << run.shown;
  const std::string proc = "/proc/" + std::to_string(run.pid);
  std::array<char, 64> link{};
  ssize_t length = readlink((proc + "/fd/2").c_str(), link.data(), link.size() - 1);
  EXPECT_EQ(
      std::string(link.data(), length > 0 ? static_cast<std::size_t>(length) : 0).substr(0, 8),
      "socket:[");
  // "flags:\t02000002": the open flags in octal, O_CLOEXEC among them.
  const std::string info = read_file(proc + "/fdinfo/2");
  std::size_t at = info.find("flags:");
  ASSERT_NE(at, std::string::npos) << info;
  unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
  EXPECT_NE(flags & O_CLOEXEC, 0u) << info;
  const std::string keys = "pw\rpw\r";
  ASSERT_EQ(write(run.keys, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  EXPECT_EQ(support::finish(run).status, 0);
  EXPECT_SAME_BYTES(read_file(dir.path("out")), expected_xor("data", "pw", OFFSET));
}

TEST(ClosedDescriptors, NoPlaceForAStandInEndsTheRunAtOnce) {
  if (!STARTS_WITH_TWO_FILES) GTEST_SKIP() << "AddressSanitizer needs more than two open files";
  if (std::string why = support::closed_descriptors_taken({0, 2}); !why.empty())
    GTEST_SKIP() << why;
  support::temp_dir dir;
  write_file(dir.path("in"), "data");
  write_file(dir.path("key"), "key");
  support::run_options options;
  options.cwd = dir.root_path();
  options.stdout_path = dir.path("said");
  options.closed_descriptors = {0, 2};
  options.open_files_limit = 2;
  auto result = support::wait_for(support::start_velmix({"in", "out", "key"}, options), 5000);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(dir.path("said")), could_not("open", THE_STANDARD_STREAMS));
  EXPECT_FALSE(file_exists(dir.path("out")));
}

// What is written where a stream was closed at start goes nowhere, however
// much of it there is (a prompt and a mismatch for each of hundreds of
// entries, a long name): the run never waits on it, and ends as it would
// with the stream open. Text that is all the run is for, the version line or
// the help page, fails to reach it, as `cat f >&-` does.
TEST(ClosedDescriptors, TextForAClosedStreamNeverHoldsTheRunUp) {
  if (std::string why = support::closed_descriptors_taken({1, 2}); !why.empty())
    GTEST_SKIP() << why;
  support::temp_dir dir;
  const std::string in = support::random_bytes(20000, 16);
  const std::string key = support::random_bytes(333, 17);
  std::string mismatches;
  for (int i = 0; i < 500; ++i) mismatches += "one\rtwo\r";
  const std::string long_name(60000, 'n');
  write_file(dir.path("in"), in);
  write_file(dir.path("key"), key);
  write_file(dir.path("mismatches"), mismatches);
  struct closed_case {
    std::vector<std::string> args;
    int closed;
    int status;
    std::string out;  // what "out" holds afterwards, "none" for no file
  };
  for (const closed_case& c : std::vector<closed_case>{
           {{"in", "out"}, 1, 1, ""},
           {{long_name, "out", "key"}, 1, 1, "none"},
           {{"in", "out", "key"}, 1, 0, expected_xor(in, key, OFFSET)},
           // Messages go to standard error while standard output is the data.
           {{"in", "-"}, 2, 1, "none"},
           {{long_name, "-", "key"}, 2, 1, "none"},
           {{"--version"}, 1, 1, "none"},
           {{"--help"}, 1, 1, "none"},
           {{"-h"}, 1, 1, "none"},
       }) {
    SCOPED_TRACE(c.args[0].substr(0, 10) + " with " + std::to_string(c.closed) + ">&-");
    (void)std::remove(dir.path("out").c_str());
    write_file(dir.path("stream"), "");
    support::run_options options;
    options.cwd = dir.root_path();
    options.stdin_path = dir.path("mismatches");
    // The stream left open, where nothing of these runs may go.
    if (c.closed == 1) options.stderr_path = dir.path("stream");
    if (c.closed == 2) options.stdout_path = dir.path("stream");
    options.closed_descriptors = {c.closed};
    auto result = support::wait_for(support::start_velmix(c.args, options), 5000);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(read_file(dir.path("stream")), "");
    if (c.out == "none")
      EXPECT_FALSE(file_exists(dir.path("out")));
    else
      EXPECT_SAME_BYTES(read_file(dir.path("out")), c.out);
  }
}

#endif

#ifndef _WIN32  // POSIX only: the locale comes from the environment
// What reaches the terminal of a name is only what its locale (LC_CTYPE,
// from LC_ALL, LC_CTYPE or LANG) can print, as `ls -q` shows names: each
// character it cannot print, and each byte that is no character in it,
// becomes '?'. A locale that does not exist is what the C library makes of
// its name: glibc's is the C locale, where every byte above 0x7F is no
// character; musl takes any name as UTF-8.
bool unknown_locale_is_utf8(const char* name) {
  locale_t made = newlocale(LC_CTYPE_MASK, name, nullptr);
  if (made == nullptr) return false;
  locale_t before = uselocale(made);
  bool utf8 = MB_CUR_MAX > 1;
  uselocale(before);
  freelocale(made);
  return utf8;
}

TEST_F(Run, NamesShowOnlyWhatTheLocaleCanPrint) {
  const std::vector<std::string> utf8 = {"LC_ALL=C.UTF-8"};
  const bool unknown_utf8 = unknown_locale_is_utf8("xx_XX.UTF-8");
  const std::vector<std::string> c_locale = {"LC_ALL=C"};
  struct name_case {
    std::vector<std::string> env;
    std::vector<std::string> args;
    std::string shown;
  };
  for (const name_case& c : std::vector<name_case>{
           {utf8, {"\033]2;x\a\033[2J", "out", "key"}, "?]2;x??[2J"},
           {utf8, {"a\nb", "out", "key"}, "a?b"},
           {utf8, {"tab\there\r", "out", "key"}, "tab?here?"},
           {utf8,
            {"\x01"
             "del\x7f\x1f",
             "out", "key"},
            "?del??"},
           // Printable characters of one, two and three bytes stay.
           {utf8,
            {"\xc3\xbc"
             "ber \xe2\x95\x94 \xe6\x97\xa5\xe6\x9c\xac",
             "out", "key"},
            "\xc3\xbc"
            "ber \xe2\x95\x94 \xe6\x97\xa5\xe6\x9c\xac"},
           // C1 controls: a raw CSI byte is no character; CSI (U+009B) and
           // NEL (U+0085) are characters that cannot be printed.
           {utf8,
            {"\x9b"
             "2J~ !",
             "out", "key"},
            "?2J~ !"},
           {utf8,
            {"x\xc2\x9b"
             "2J",
             "out", "key"},
            "x?2J"},
           {utf8,
            {"\xc2\x85"
             "nel",
             "out", "key"},
            "?nel"},
           // Bytes that start no character, and a character cut short.
           {utf8,
            {"\xff\xfe"
             "x",
             "out", "key"},
            "??x"},
           {utf8, {"cut\xe6\x97", "out", "key"}, "cut??"},
           {utf8,
            {"\xe6\x97"
             "x",
             "out", "key"},
            "??x"},
           // The output's and the key file's names alike.
           {utf8, {"in", "no/such/\n", "key"}, "no/such/?"},
           {utf8, {"in", "out", "no\x1b[1mkey\xc2\x9d"}, "no?[1mkey?"},
           {utf8, {std::string(300, 'n') + "\n", "out", "key"}, std::string(300, 'n') + "?"},
           {c_locale,
            {"\xc3\xbc"
             "ber",
             "out", "key"},
            "??ber"},
           {c_locale, {"\xe6\x97\xa5\xe6\x9c\xac", "out", "key"}, "??????"},
           {c_locale,
            {"\x9b"
             "2J",
             "out", "key"},
            "?2J"},
           {c_locale, {"a\nb ~.txt", "out", "key"}, "a?b ~.txt"},
           {{"LC_ALL=POSIX"}, {"\xc3\xa9", "out", "key"}, "??"},
           {{"LC_ALL=", "LC_CTYPE=C.UTF-8", "LANG=C"}, {"\xc3\xa9", "out", "key"}, "\xc3\xa9"},
           {{"LC_ALL=", "LC_CTYPE=", "LANG=C.UTF-8"}, {"\xc3\xa9", "out", "key"}, "\xc3\xa9"},
           {{"LC_ALL=", "LC_CTYPE=C", "LANG=C.UTF-8"}, {"\xc3\xa9", "out", "key"}, "??"},
           {{"LC_ALL=xx_XX.UTF-8"},
            {"\xc3\xa9\xc2\x9b", "out", "key"},
            unknown_utf8 ? "\xc3\xa9?" : "????"},
       }) {
    std::string trace;
    for (const std::string& setting : c.env) trace += setting + " ";
    SCOPED_TRACE(trace + c.shown);
    support::run_options options;
    options.env = c.env;
    auto result = velmix(c.args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, could_not("open", c.shown));
  }
}
#endif

#ifdef _WIN32
// Names come as UTF-16 and are shown through the console's UTF-16: every
// printable character stays, and each control character, C1 included,
// becomes '?'.
TEST_F(Run, NamesShowOnlyPrintableCharacters) {
  struct name_case {
    std::string name;
    std::string shown;
  };
  for (const name_case& c : std::vector<name_case>{
           {"\033]2;x\a", "?]2;x?"},
           {"tab\there", "tab?here"},
           {"x\xc2\x9b"
            "2J",
            "x?2J"},
           {"\xc3\xbc"
            "ber \xe6\x97\xa5",
            "\xc3\xbc"
            "ber \xe6\x97\xa5"},
       }) {
    SCOPED_TRACE(c.shown);
    auto result = velmix({c.name, "out", "key"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, could_not("open", c.shown));
  }
}
#endif

}  // namespace
