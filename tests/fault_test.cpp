// Failures that real files cannot produce on demand: this binary is linked
// with the program's read, pread, write, ftruncate, close and open wrapped
// (see wrapped_calls.hpp), and each case runs front::run in a child process
// with one or two faults armed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "front/front.hpp"
#include "platform/process.hpp"
#include "platform/standard_streams.hpp"
#include "support.hpp"
#include "wrapped_calls.hpp"

namespace {

using namespace support::texts;

using support::could_not;
using support::expected_xor;
using support::file_exists;
using support::read_file;
using support::write_file;
using wrapped::call;

// What a case leaves in "out" (and in "other", its second name, if any).
enum class left { complete, as_before, removed, cut, partial };

struct fault_case {
  std::string name;
  std::vector<wrapped::fault> faults;
  bool hard_linked;  // "out" has a second name, "other"
  int status;
  std::string messages;
  left out;
};

void PrintTo(const fault_case& c, std::ostream* out) { *out << c.name; }

struct child_result {
  int status = -1;
  std::string output;
};

// In a child: `velmix in out key` as front::run, in the current folder.
[[noreturn]] void run_here() {
  std::vector<std::string> args = {"velmix", "in", "out", "key"};
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  _exit(front::run(static_cast<int>(args.size()), argv.data()));
}

// Runs `velmix in out key` as front::run in a child, in `folder`, with the
// faults armed there.
child_result run_in_child(const std::string& folder, const std::vector<wrapped::fault>& faults) {
  int from_child[2];
  if (pipe(from_child) != 0) std::abort();
  pid_t pid = fork();
  if (pid == 0) {
    close(from_child[0]);
    dup2(from_child[1], STDOUT_FILENO);
    close(from_child[1]);
    int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    if (chdir(folder.c_str()) != 0) _exit(126);
    wrapped::fault no_fault{call::read, "", 0, -1, 0};
    wrapped::arm(faults.size() > 0 ? faults[0] : no_fault,
                 faults.size() > 1 ? faults[1] : no_fault);
    run_here();
  }
  close(from_child[1]);
  child_result result;
  result.output = support::read_to_end(from_child[0]);
  close(from_child[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
  return result;
}

class Faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(Faults, EndAsTheyShould) {
  const fault_case& c = GetParam();
  support::temp_dir dir;
  // A key longer than a block is read at its offsets, with pread.
  std::string input = support::random_bytes(3 * BLOCK + 100, 41);
  std::string key = support::random_bytes(20000, 42);
  write_file(dir.path("in"), input);
  write_file(dir.path("key"), key);
  write_file(dir.path("out"), "old contents");
  if (c.hard_linked) {
    ASSERT_EQ(link(dir.path("out").c_str(), dir.path("other").c_str()), 0);
  }

  auto result = run_in_child(dir.root_path(), c.faults);
  EXPECT_EQ(result.status, c.status);
  EXPECT_EQ(result.output, c.messages);
  std::string out = read_file(dir.path("out"));
  switch (c.out) {
    case left::complete: EXPECT_SAME_BYTES(out, expected_xor(input, key, OFFSET)); break;
    case left::as_before: EXPECT_EQ(out, "old contents"); break;
    case left::removed: EXPECT_FALSE(file_exists(dir.path("out"))); break;
    case left::cut: EXPECT_EQ(out, ""); break;
    case left::partial: EXPECT_GT(out.size(), 0u); break;
  }
  if (c.hard_linked) {
    EXPECT_TRUE(file_exists(dir.path("other")));
    if (c.out != left::removed) {
      EXPECT_SAME_BYTES(read_file(dir.path("other")), out);
    }
  }
  EXPECT_SAME_BYTES(read_file(dir.path("in")), input);
  EXPECT_SAME_BYTES(read_file(dir.path("key")), key);
}

// A key file whose reads give nothing before its end has run dry, as the
// environment in /proc of a process that ends mid-run does: taken for the
// key's end, the run would start it again early and encode with a key that
// is not the file's. Read at its offsets past the first block, a regular
// file's end is its size; a file without a size (the kernel's own, whose
// end is the one its reads give) ends there only when its first byte can
// still be read.
struct dry_key_case {
  const char* name;
  std::size_t key_size;  // 0: a sleeping child's environment in /proc, of 3 blocks
  std::size_t input_blocks;
  std::vector<wrapped::fault> faults;
  bool at_the_start = false;  // found dry before the output is touched
};

void PrintTo(const dry_key_case& c, std::ostream* out) { *out << c.name; }

class KeyThatRunsDry : public ::testing::TestWithParam<dry_key_case> {};

TEST_P(KeyThatRunsDry, CannotBeRead) {
  const dry_key_case& c = GetParam();
  support::temp_dir dir;
  std::string input = support::random_bytes(c.input_blocks * BLOCK, 45);
  write_file(dir.path("in"), input);
  write_file(dir.path("out"), "old contents");
  pid_t sleeper = -1;
  if (c.key_size == 0) {
    std::string variable = "KEY=" + support::random_bytes(3 * BLOCK, 46);
    std::replace(variable.begin() + 4, variable.end(), '\0', '0');
    sleeper = support::start_with_environment(variable);
    std::string environ_name = "/proc/" + std::to_string(sleeper) + "/environ";
    ASSERT_SAME_BYTES(read_file(environ_name), variable + '\0');
    ASSERT_EQ(symlink(environ_name.c_str(), dir.path("key").c_str()), 0);
  } else {
    write_file(dir.path("key"), support::random_bytes(c.key_size, 47));
  }
  auto result = run_in_child(dir.root_path(), c.faults);
  if (sleeper > 0) {
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
  }
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("read", "key"));
  if (c.at_the_start) {
    EXPECT_EQ(read_file(dir.path("out")), "old contents");
  } else {
    EXPECT_FALSE(file_exists(dir.path("out")));
  }
}

// The key's first block is read with read; the first pread asks whether
// anything follows it, and the others read the rest a block at a time.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyThatRunsDry,
    ::testing::Values(
        dry_key_case{
            "RegularFileAfterItsFirstBlock", 20000, 3, {{call::pread, "key", 1, 0, 0}}, true},
        dry_key_case{"RegularFileBeforeItsSize", 20000, 3, {{call::pread, "key", 3, 0, 0}}},
        // The third meets its end; the fourth is in its second round.
        dry_key_case{"RegularFileInItsSecondRound", 10000, 3, {{call::pread, "key", 4, 0, 0}}},
        // Nothing at all once it runs dry: its first byte neither, asked
        // for fourth (the second fault counts the calls the first leaves).
        // Were it there, the end would be the key's; a key started again
        // there would need no more reads for the input's last block.
        dry_key_case{
            "WithoutASize", 0, 3, {{call::pread, "key", 3, 0, 0}, {call::pread, "key", 3, 0, 0}}},
        // Its end met with the fifth read and its first byte with the
        // sixth, a second round shorter than the first is no end.
        dry_key_case{"WithoutASizeInItsSecondRound", 0, 5, {{call::pread, "key", 7, 0, 0}}}),
    [](const ::testing::TestParamInfo<dry_key_case>& info) {
      return std::string(info.param.name);
    });

// A signal that arrives while the output is being emptied: the old contents
// are going, and what is left must be cleaned up, not left as an empty file.
TEST(FaultsWithSignals, SignalWhileTheOutputIsEmptiedCleansItUp) {
  support::temp_dir dir;
  write_file(dir.path("in"), support::random_bytes(3 * BLOCK, 43));
  write_file(dir.path("key"), support::random_bytes(100, 44));
  write_file(dir.path("out"), "old contents");
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.root_path().c_str()) != 0) _exit(126);
    platform::catch_endings();
    wrapped::fault during_cut{call::ftruncate, "out", 1, 0, 0, SIGTERM};
    wrapped::arm(during_cut);
    run_here();
  }
  auto result = support::wait_for(pid);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_FALSE(file_exists(dir.path("out")));
}

// A signal while the files are closed at the end, in their order: the
// input, the output, the guard's own hold of the output, the key. The
// output is complete once its own close has succeeded, the system having
// taken every byte: a signal before then removes it, as the close's own
// failure does; one after leaves it whole. Either way the run ends as
// killed by the signal.
TEST(FaultsWithSignals, SignalWhileTheFilesAreClosedKeepsOnlyAClosedOutput) {
  struct close_case {
    const char* file;
    int nth;  // the nth close on that file
    bool kept;
  };
  for (const close_case& c : {
           close_case{"in", 1, false},
           close_case{"out", 1, false},
           close_case{"out", 2, true},
           close_case{"key", 1, true},
       }) {
    SCOPED_TRACE(std::string(c.file) + ", close " + std::to_string(c.nth));
    support::temp_dir dir;
    std::string input = support::random_bytes(3 * BLOCK + 100, 45);
    std::string key = support::random_bytes(20000, 46);
    write_file(dir.path("in"), input);
    write_file(dir.path("key"), key);
    write_file(dir.path("out"), "old contents");
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.root_path().c_str()) != 0) _exit(126);
      platform::catch_endings();
      wrapped::arm({call::close, c.file, c.nth, 0, 0, SIGTERM});
      run_here();
    }
    auto result = support::wait_for(pid, 10000);
    EXPECT_EQ(result.signal, SIGTERM);
    if (c.kept) {
      EXPECT_SAME_BYTES(read_file(dir.path("out")), expected_xor(input, key, OFFSET));
    } else {
      EXPECT_FALSE(file_exists(dir.path("out")));
    }
    EXPECT_SAME_BYTES(read_file(dir.path("in")), input);
    EXPECT_SAME_BYTES(read_file(dir.path("key")), key);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, Faults,
    ::testing::Values(
        // Continued or retried: the run completes.
        fault_case{"ShortWrite", {{call::write, "out", 1, 100, 0}}, false, 0, "", left::complete},
        fault_case{
            "InterruptedWrite", {{call::write, "out", 2, -1, EINTR}}, false, 0, "", left::complete},
        fault_case{
            "InterruptedRead", {{call::read, "in", 2, -1, EINTR}}, false, 0, "", left::complete},
        fault_case{
            "InterruptedPread", {{call::pread, "key", 2, -1, EINTR}}, false, 0, "", left::complete},
        fault_case{"InterruptedFtruncate",
                   {{call::ftruncate, "out", 1, -1, EINTR}},
                   false,
                   0,
                   "",
                   left::complete},
        // Failures in the middle of the run: the partial output is removed.
        fault_case{"WriteTakingNothing",
                   {{call::write, "out", 2, 0, 0}},
                   false,
                   1,
                   could_not("write", "out"),
                   left::removed},
        fault_case{"WriteFailing",
                   {{call::write, "out", 2, -1, EIO}},
                   false,
                   1,
                   could_not("write", "out"),
                   left::removed},
        fault_case{"ReadFailingMidRun",
                   {{call::read, "in", 3, -1, EIO}},
                   false,
                   1,
                   could_not("read", "in"),
                   left::removed},
        // The key's first read past its first block asks whether it has
        // more: failing, it ends the run before anything is written.
        fault_case{"PreadFailingAtTheStart",
                   {{call::pread, "key", 1, -1, EIO}},
                   false,
                   1,
                   could_not("read", "key"),
                   left::as_before},
        fault_case{"PreadFailingMidRun",
                   {{call::pread, "key", 2, -1, EIO}},
                   false,
                   1,
                   could_not("read", "key"),
                   left::removed},
        fault_case{"OutputCloseFailing",
                   {{call::close, "out", 1, -1, EIO}},
                   false,
                   1,
                   could_not("close", "out"),
                   left::removed},
        // A hard-linked output is cut back instead, even after its handle is
        // gone.
        fault_case{"OutputCloseFailingHardLinked",
                   {{call::close, "out", 1, -1, EIO}},
                   true,
                   1,
                   could_not("close", "out"),
                   left::cut},
        fault_case{"WriteFailingHardLinked",
                   {{call::write, "out", 2, -1, EIO}},
                   true,
                   1,
                   could_not("write", "out"),
                   left::cut},
        // Emptying the output fails before anything is written: it stays.
        fault_case{"FtruncateFailing",
                   {{call::ftruncate, "out", 1, -1, EIO}},
                   false,
                   1,
                   could_not("empty", "out"),
                   left::as_before},
        // The clean-up itself fails: said, not hidden.
        fault_case{"CutFailingAfterWriteFailure",
                   {{call::write, "out", 2, -1, EIO}, {call::ftruncate, "out", 2, -1, EIO}},
                   true,
                   1,
                   could_not("write", "out") + could_not("empty", "out"),
                   left::partial},
        // Where a key file stands after its first block cannot be told: where
        // the rest lies neither. Nothing is written yet.
        fault_case{"KeyPositionUnknown",
                   {{call::lseek, "key", 1, -1, EIO}},
                   false,
                   1,
                   could_not("read", "key"),
                   left::as_before},
        // The other files' closes: reported, and the complete output stays.
        fault_case{"InputCloseFailing",
                   {{call::close, "in", 1, -1, EIO}},
                   false,
                   1,
                   could_not("close", "in"),
                   left::complete},
        fault_case{"KeyCloseFailing",
                   {{call::close, "key", 1, -1, EIO}},
                   false,
                   1,
                   could_not("close", "key"),
                   left::complete}),
    [](const ::testing::TestParamInfo<fault_case>& info) { return info.param.name; });

// Standard input and error closed at start get a stand-in on which every
// read and write fails at once, as on the closed stream, and without
// SIGPIPE, which would end the run; and no name opens it, so that
// /dev/stdin and the like fail as for a closed stream and the stand-in is
// never taken for a file of the user's. Without room for one, the start
// fails.
TEST(StandardDescriptors, ClosedOnesGetAStandInThatNoNameOpens) {
  for (bool no_room : {false, true}) {
    SCOPED_TRACE(no_room);
    pid_t pid = fork();
    if (pid == 0) {
      close(STDIN_FILENO);
      close(STDERR_FILENO);
      if (no_room) {
        // Room for standard input's stand-in, not for standard error's.
        rlimit two{2, 2};
        setrlimit(RLIMIT_NOFILE, &two);
        _exit(platform::open_standard_descriptors() == -1 ? 0 : 1);
      }
      if (platform::open_standard_descriptors() != 0) _exit(2);
      char byte = 0;
      if (read(STDIN_FILENO, &byte, 1) != -1) _exit(3);
      if (write(STDERR_FILENO, "x", 1) != -1) _exit(4);
      int by_name = open("/proc/self/fd/0", O_RDONLY);
      if (by_name < 0) by_name = open("/proc/self/fd/2", O_WRONLY);
      if (by_name >= 0) _exit(5);
      if (platform::standard_input() != platform::NO_HANDLE) _exit(6);
      _exit(0);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    ASSERT_TRUE(WIFEXITED(wait_status));
    EXPECT_EQ(WEXITSTATUS(wait_status), 0);
  }
}

}  // namespace
