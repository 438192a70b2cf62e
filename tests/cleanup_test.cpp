// What a run that fails or is ended by a signal leaves of its output: an
// existing output that nothing replaced yet stays as it was; an incomplete
// one is removed, or cut back to length zero where removing its name would
// not remove the file; devices and named pipes stay; and no other file is
// ever touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include "support.hpp"

namespace {

using namespace support::texts;

using support::could_not;
using support::expected_xor;
using support::file_exists;
using support::folder_snapshot;
using support::read_file;
using support::write_file;

struct stat status_of(const std::string& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status;
}

class Cleanup : public support::in_folder {
 protected:
  Cleanup() : in_folder(31, 32) {}
  void TearDown() override {
    if (feed >= 0) close(feed);
    if (pid > 0) {
      kill(pid, SIGKILL);
      support::wait_for(pid);
    }
  }
  // Starts a run whose input is the named pipe "fifo", fed by the test, and
  // returns once the first block has reached the output at `written`: the
  // run is then held in its transform, with a partial output.
  void start_held(const std::vector<std::string>& args, const std::string& written,
                  const support::run_options& options = {}) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    pid = support::start_velmix(args, here(options));
    for (int i = 0; i < 500 && feed < 0; ++i) {
      feed = open(path("fifo").c_str(), O_WRONLY | O_NONBLOCK);
      if (feed < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(feed, 0) << "the run never opened its input";
    fcntl(feed, F_SETFL, 0);
    first_block = support::random_bytes(BLOCK, 33);
    ASSERT_EQ(write(feed, first_block.data(), BLOCK), static_cast<ssize_t>(BLOCK));
    ASSERT_TRUE(support::wait_for_size(path(written), BLOCK));
  }
  support::run_result finish() {
    if (feed >= 0) close(feed);
    feed = -1;
    auto result = support::wait_for(pid);
    pid = -1;
    return result;
  }

  std::string first_block;
  pid_t pid = -1;
  int feed = -1;
};

// A crash or SIGQUIT must not leave a core file holding the key behind,
// whatever limit the run was started with.
TEST_F(Cleanup, NoCoreFileCanBeWritten) {
  support::run_options options;
  options.core_files_allowed = true;
  start_held({"fifo", "out", "key"}, "out", options);
  std::string limits = read_file("/proc/" + std::to_string(pid) + "/limits");
  std::size_t line = limits.find("Max core file size");
  ASSERT_NE(line, std::string::npos);
  std::istringstream fields(limits.substr(line + std::strlen("Max core file size")));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0");
  EXPECT_EQ(hard, "0");
  kill(pid, SIGQUIT);
  EXPECT_EQ(finish().signal, SIGQUIT);
  EXPECT_FALSE(file_exists(path("out")));
}

// The kinds of output a run may be given, each with what a clean-up must
// leave of it: `prepare` makes it, `cleaned` turns the folder as it was
// before the run into the folder as it must be afterwards.
enum class output_kind { new_file, existing_file, symlink, hard_link };

std::string kind_name(output_kind kind) {
  switch (kind) {
    case output_kind::new_file: return "NewFile";
    case output_kind::existing_file: return "ExistingFile";
    case output_kind::symlink: return "Symlink";
    case output_kind::hard_link: return "HardLink";
  }
  return "";
}

void PrintTo(output_kind kind, std::ostream* out) { *out << kind_name(kind); }

void prepare(output_kind kind, const support::temp_dir& dir) {
  switch (kind) {
    case output_kind::new_file: break;
    case output_kind::existing_file: write_file(dir.path("out"), "old contents"); break;
    case output_kind::symlink:
      write_file(dir.path("target"), "old contents");
      ASSERT_EQ(symlink("target", dir.path("out").c_str()), 0);
      break;
    case output_kind::hard_link:
      write_file(dir.path("out"), "old contents");
      ASSERT_EQ(link(dir.path("out").c_str(), dir.path("other").c_str()), 0);
      break;
  }
}

std::map<std::string, std::string> cleaned(output_kind kind,
                                           std::map<std::string, std::string> folder) {
  switch (kind) {
    case output_kind::new_file:
    case output_kind::existing_file: folder.erase("out"); break;
    // Removing a symlink would leave its target partial; removing one name
    // of two would leave the partial file under the other.
    case output_kind::symlink: folder["target"] = ""; break;
    case output_kind::hard_link: folder["out"] = folder["other"] = ""; break;
  }
  return folder;
}

void expect_cleaned(output_kind kind, const std::map<std::string, std::string>& before,
                    const support::temp_dir& dir) {
  EXPECT_EQ(folder_snapshot(dir.root_path()), cleaned(kind, before));
  if (kind == output_kind::hard_link) {
    EXPECT_EQ(status_of(dir.path("out")).st_ino, status_of(dir.path("other")).st_ino);
  }
}

const auto all_kinds = ::testing::Values(output_kind::new_file, output_kind::existing_file,
                                         output_kind::symlink, output_kind::hard_link);

class FailureByKind : public Cleanup, public ::testing::WithParamInterface<output_kind> {};

TEST_P(FailureByKind, FullDiskCleansUpOnlyTheOutput) {
  prepare(GetParam(), dir);
  auto before = folder_snapshot(dir.root_path());
  support::run_options limited;
  limited.file_size_limit = 10000;  // writes past it fail as on a full disk
  limited.ignored_signals = {SIGXFSZ};
  auto result = velmix({"in", "out", "key"}, limited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("write", "out"));
  expect_cleaned(GetParam(), before, dir);
}

INSTANTIATE_TEST_SUITE_P(Kinds, FailureByKind, all_kinds,
                         [](const ::testing::TestParamInfo<output_kind>& info) {
                           return kind_name(info.param);
                         });

// The same as a PID namespace's first process, whose writes go with
// SIGTTOU blocked around them: a write that fails still fails the run.
TEST_F(Cleanup, FullDiskAsFirstOfPidNamespaceFailsTheRun) {
  std::string refusal = support::pid_namespace_refusal();
  if (!refusal.empty()) GTEST_SKIP() << refusal;
  prepare(output_kind::new_file, dir);
  auto before = folder_snapshot(dir.root_path());
  support::run_options limited;
  limited.file_size_limit = 10000;
  limited.ignored_signals = {SIGXFSZ};
  limited.first_of_pid_namespace = true;
  auto result = velmix({"in", "out", "key"}, limited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("write", "out"));
  expect_cleaned(output_kind::new_file, before, dir);
}

// Every signal that ends a process, sent while the run is in its transform.
class SignalDuringTransform : public Cleanup,
                              public ::testing::WithParamInterface<std::tuple<int, output_kind>> {};

TEST_P(SignalDuringTransform, EndsByItAndCleansUpOnlyTheOutput) {
  auto [signal_number, kind] = GetParam();
  prepare(kind, dir);
  auto before = folder_snapshot(dir.root_path());
  before["fifo"] = "fifo";
  start_held({"fifo", "out", "key"}, "out");
  kill(pid, signal_number);
  auto result = finish();
  EXPECT_EQ(result.signal, signal_number);
  expect_cleaned(kind, before, dir);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringTransform,
                         ::testing::Combine(::testing::ValuesIn(support::ending_signals()),
                                            all_kinds),
                         [](const ::testing::TestParamInfo<std::tuple<int, output_kind>>& info) {
                           return support::signal_name(std::get<0>(info.param)) + "_" +
                                  kind_name(std::get<1>(info.param));
                         });

// As a container's entrypoint, whose own signals at their default action
// the kernel drops: the run ends all the same, before its input does,
// cleaned up, with the status a shell gives a death by the signal.
class SignalToFirstOfPidNamespace : public Cleanup, public ::testing::WithParamInterface<int> {};

TEST_P(SignalToFirstOfPidNamespace, EndsTheRunCleanedUpWithTheSignalsStatus) {
  std::string refusal = support::pid_namespace_refusal();
  if (!refusal.empty()) GTEST_SKIP() << refusal;
  auto before = folder_snapshot(dir.root_path());
  before["fifo"] = "fifo";
  support::run_options options;
  options.first_of_pid_namespace = true;
  start_held({"fifo", "out", "key"}, "out", options);
  kill(pid, GetParam());
  // The input stays open: a run that went on would wait for it.
  auto result = support::wait_for(pid, 5000);
  pid = -1;
  EXPECT_EQ(result.status, 128 + GetParam());
  EXPECT_EQ(folder_snapshot(dir.root_path()), before);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalToFirstOfPidNamespace,
                         ::testing::ValuesIn(support::ending_signals()),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return support::signal_name(info.param);
                         });

// A key file longer than a block that changes while the run reads it, once
// the output has blocks: the run must end with the key's message and leave
// no output, whether the key changed before the stream first met its end or
// after it had come round, in length or in content alone, its time of last
// change put back or not.
struct key_change {
  const char* name;
  std::size_t new_size;       // the key's own size: rewritten in place
  std::size_t blocks_before;  // written to the output before the change
  bool time_put_back = false;
};

void PrintTo(const key_change& change, std::ostream* out) { *out << change.name; }

class KeyFileThatChanges : public Cleanup, public ::testing::WithParamInterface<key_change> {};

TEST_P(KeyFileThatChanges, EndsTheRunAndRemovesTheOutput) {
  const key_change& change = GetParam();
  constexpr std::size_t KEY_SIZE = 2 * BLOCK + 100;
  write_file(path("key"), support::random_bytes(KEY_SIZE, 35));
  // Made long before: a change within the clock's step of the file's making
  // would leave its time as it was.
  timespec long_ago[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("key").c_str(), long_ago, 0), 0);
  auto before = folder_snapshot(dir.root_path());
  before["fifo"] = "fifo";
  support::temp_dir elsewhere;
  support::run_options options;
  options.stdout_path = elsewhere.path("messages");
  start_held({"fifo", "out", "key"}, "out", options);
  for (std::size_t blocks = 1; blocks < change.blocks_before; ++blocks) {
    ASSERT_EQ(write(feed, first_block.data(), BLOCK), static_cast<ssize_t>(BLOCK));
    ASSERT_TRUE(support::wait_for_size(path("out"), static_cast<long long>((blocks + 1) * BLOCK)));
  }
  if (change.new_size == KEY_SIZE) {
    ASSERT_TRUE(support::rewrite_in_place(path("key"), BLOCK + 5, change.time_put_back));
  } else {
    ASSERT_EQ(truncate(path("key").c_str(), static_cast<off_t>(change.new_size)), 0);
  }
  // Enough for the stream to come round again; the run may stop reading
  // before the last of it.
  support::set_signal(SIGPIPE, SIG_IGN);
  for (int blocks = 0; blocks < 3; ++blocks)
    if (write(feed, first_block.data(), BLOCK) != static_cast<ssize_t>(BLOCK)) break;
  auto result = finish();
  support::set_signal(SIGPIPE, SIG_DFL);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(elsewhere.path("messages")), could_not("read", "key"));
  // All as it was, but for the key the test changed and the output.
  auto after = folder_snapshot(dir.root_path());
  after.erase("key");
  before.erase("key");
  EXPECT_EQ(after, cleaned(output_kind::new_file, before));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, KeyFileThatChanges,
    ::testing::Values(key_change{"GrownOnceRound", 2 * BLOCK + 200, 3},
                      key_change{"GrownBeforeItsEnd", 2 * BLOCK + 200, 1},
                      key_change{"CutAheadOfTheStream", BLOCK + 1000, 1},
                      key_change{"RewrittenOnceRound", 2 * BLOCK + 100, 3},
                      key_change{"RewrittenTimePutBack", 2 * BLOCK + 100, 1, true}),
    [](const ::testing::TestParamInfo<key_change>& info) { return std::string(info.param.name); });

TEST_F(Cleanup, FileSizeLimitEndsTheRunBySigxfsz) {
  support::run_options limited;
  limited.file_size_limit = 10000;  // as `ulimit -f`, SIGXFSZ at its default
  auto result = velmix({"in", "out", "key"}, limited);
  EXPECT_EQ(result.signal, SIGXFSZ);
  EXPECT_FALSE(file_exists(path("out")));
}

TEST_F(Cleanup, SignalsIgnoredAtStartStayIgnored) {
  support::run_options options;
  options.ignored_signals = support::ending_signals();
  // AddressSanitizer catches these itself, whatever the parent set.
  options.env = {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
  start_held({"fifo", "out", "key"}, "out", options);
  for (int signal_number : support::ending_signals()) kill(pid, signal_number);
  std::string rest = support::random_bytes(5000, 34);
  ASSERT_EQ(write(feed, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
  auto result = finish();
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(first_block + rest, key, OFFSET));
}

// A run that never had a byte to write leaves an existing output exactly
// as it was.
TEST_F(Cleanup, NothingReadLeavesTheOutputAsItWas) {
  mkdir(path("folder").c_str(), 0755);
  struct unread_case {
    std::vector<std::string> args;
    std::string keys;
    std::string output;
  };
  for (const unread_case& c : std::vector<unread_case>{
           {{"folder", "thesis.vmx", "key"}, "", could_not("read", "folder")},
           {{"in", "thesis.vmx", "folder"}, "", could_not("read", "folder")},
           {{"folder", "thesis.vmx"}, "pw\rpw\r", FIRST + SECOND + could_not("read", "folder")},
       }) {
    SCOPED_TRACE(c.output);
    write_file(path("thesis.vmx"), "three years of work");
    auto before = folder_snapshot(dir.root_path());
    support::run_options options;
    options.input = c.keys;
    auto result = velmix(c.args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(folder_snapshot(dir.root_path()), before);
  }
}

// The private form of `velmix dir /dev/stdout key > f`: the link to the
// standard output is never removed, and the message goes to standard error,
// not into f.
TEST_F(Cleanup, LinkToStandardOutputIsNeverRemoved) {
  mkdir(path("folder").c_str(), 0755);
  ASSERT_EQ(symlink("/proc/self/fd/1", path("stdout").c_str()), 0);
  support::run_options options;
  options.stdout_path = path("f");
  options.stderr_path = path("errors");
  auto result = velmix({"folder", "stdout", "key"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(S_ISLNK(status_of(path("stdout")).st_mode));
  EXPECT_EQ(read_file(path("f")), "");
  EXPECT_EQ(read_file(path("errors")), could_not("read", "folder"));
  // A run that completes writes through the link into f.
  result = velmix({"in", "stdout", "key"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(S_ISLNK(status_of(path("stdout")).st_mode));
  EXPECT_SAME_BYTES(read_file(path("f")), expected_xor(input, key, OFFSET));
}

// The output's folder is renamed and a symlink to another folder put in its
// place while the run is held: cleaning up must remove the output in the
// folder it was opened in, never a file of the same name elsewhere.
class FolderSwapped : public Cleanup, public ::testing::WithParamInterface<bool> {};

TEST_P(FolderSwapped, RemovalNeverReachesAnotherFile) {
  bool by_signal = GetParam();
  mkdir(path("sub").c_str(), 0755);
  mkdir(path("elsewhere").c_str(), 0755);
  write_file(path("elsewhere/out"), "someone else's");
  support::run_options options;
  if (!by_signal) {
    options.file_size_limit = 10000;  // the second block cannot be written
    options.ignored_signals = {SIGXFSZ};
  }
  start_held({"fifo", "sub/out", "key"}, "sub/out", options);
  ASSERT_EQ(rename(path("sub").c_str(), path("moved").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", path("sub").c_str()), 0);
  if (by_signal) {
    kill(pid, SIGTERM);
    EXPECT_EQ(finish().signal, SIGTERM);
  } else {
    ASSERT_EQ(write(feed, first_block.data(), BLOCK), static_cast<ssize_t>(BLOCK));
    EXPECT_EQ(finish().status, 1);
  }
  EXPECT_EQ(read_file(path("elsewhere/out")), "someone else's");
  EXPECT_FALSE(file_exists(path("moved/out")));
}

INSTANTIATE_TEST_SUITE_P(Endings, FolderSwapped, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "BySignal" : "ByFailure");
                         });

// Whether the name may be removed is asked again at the clean-up.
TEST_F(Cleanup, OutputLinkedOrReplacedMeanwhileKeepsEveryName) {
  start_held({"fifo", "out", "key"}, "out");
  ASSERT_EQ(link(path("out").c_str(), path("other").c_str()), 0);
  kill(pid, SIGTERM);
  EXPECT_EQ(finish().signal, SIGTERM);
  EXPECT_EQ(read_file(path("out")), "");
  EXPECT_EQ(read_file(path("other")), "");
  EXPECT_EQ(status_of(path("out")).st_ino, status_of(path("other")).st_ino);

  unlink(path("fifo").c_str());
  unlink(path("out").c_str());
  unlink(path("other").c_str());
  start_held({"fifo", "out", "key"}, "out");
  ASSERT_EQ(rename(path("out").c_str(), path("moved_away").c_str()), 0);
  write_file(path("out"), "someone else's");
  kill(pid, SIGTERM);
  EXPECT_EQ(finish().signal, SIGTERM);
  EXPECT_EQ(read_file(path("out")), "someone else's");
  EXPECT_EQ(read_file(path("moved_away")), "");
}

// A named pipe as output is never removed: a reader that stops early ends
// the run by SIGPIPE, or, with SIGPIPE ignored, by its write failure.
TEST_F(Cleanup, NamedPipeOutputStays) {
  write_file(path("in"), support::random_bytes(1 << 20, 35));
  ASSERT_EQ(mkfifo(path("pipe_out").c_str(), 0600), 0);
  auto before = folder_snapshot(dir.root_path());
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored);
    std::thread reader([this] {
      int end = open(path("pipe_out").c_str(), O_RDONLY);
      std::string block(BLOCK, '\0');
      ssize_t count = 0;
      while (count < static_cast<ssize_t>(BLOCK)) {
        ssize_t got = read(end, block.data(), BLOCK);
        if (got <= 0) break;
        count += got;
      }
      close(end);
    });
    support::run_options options;
    if (ignored) options.ignored_signals = {SIGPIPE};
    auto result = velmix({"in", "pipe_out", "key"}, options);
    reader.join();
    if (ignored) {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.output, could_not("write", "pipe_out"));
    } else {
      EXPECT_EQ(result.signal, SIGPIPE);
    }
    EXPECT_EQ(folder_snapshot(dir.root_path()), before);
  }
}

}  // namespace
