// velmix in a pipeline: "-" for standard input and output, the data stream
// free of every message, and the password from the terminal when standard
// input is the data.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support.hpp"

namespace {

using namespace support::texts;

using support::could_not;
using support::expected_xor;
using support::on_screen;
using support::read_file;
using support::write_file;

// Looks like two entries of a piped password: were the keys taken from the
// data, the run would go through with the password "evil".
const std::string DATA = "evil\revil\r" + support::random_bytes(20000, 31);
const std::string KEY = support::random_bytes(777, 32);
const std::string HEAD = "HEAD\n";
// Longer than a block: read at its offsets after the first.
const std::string LONG_KEY = support::random_bytes(20000, 35);

class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(path("data"), DATA);
    write_file(path("key"), KEY);
    write_file(path("encoded"), expected_xor(DATA, KEY, OFFSET));
    write_file(path("log"), HEAD);
    write_file(path("longkey"), LONG_KEY);
  }
  std::string path(const std::string& name) const { return dir.path(name); }
  support::run_result shell(const std::string& command) {
    return support::run_shell(command, dir.root_path());
  }

  support::temp_dir dir;
};

struct pipeline_case {
  const char* name;
  const char* command;  // run by sh in the test's folder
  int status;
  const char* file;    // what the run leaves in this file ...
  std::string bytes;   // ... byte for byte
  std::string errors;  // what the run said: on standard error when standard
                       // output is the data
};

void PrintTo(const pipeline_case& run, std::ostream* out) { *out << run.command; }

const std::string ENCODED = expected_xor(DATA, KEY, OFFSET);

const pipeline_case pipeline_cases[] = {
    {"InputFromAPipe", R"(cat data | "$VELMIX" - out key 2>errors)", 0, "out", ENCODED, ""},
    {"OutputIntoAPipe", R"("$VELMIX" data - key 2>errors | cat > out)", 0, "out", ENCODED, ""},
    {"FilterInTheMiddle", R"(cat data | "$VELMIX" - - key 2>errors | "$VELMIX" - - key > out)", 0,
     "out", DATA, ""},
    {"AppendKeepsTheHead", R"("$VELMIX" data - key >> log 2>errors)", 0, "log", HEAD + ENCODED, ""},
    {"DevStdoutIsNotOpenedAgain",
     R"({ printf 'HEADER\n'; "$VELMIX" data /dev/stdout key; printf 'TRAILER\n'; } > log 2>errors)",
     0, "log", "HEADER\n" + ENCODED + "TRAILER\n", ""},
    {"ProcSelfFdOne", R"("$VELMIX" data /proc/self/fd/1 key >> log 2>errors)", 0, "log",
     HEAD + ENCODED, ""},
    {"NameOfStandardOutputsFile", R"("$VELMIX" data log key >> log 2>errors)", 0, "log",
     HEAD + ENCODED, ""},
    {"KeyFromStandardInput", R"("$VELMIX" data out - < key 2>errors)", 0, "out", ENCODED, ""},
    // Standard input as the key is the stream from where it stands.
    {"LongKeyFromStandardInputPastItsStart",
     R"({ dd bs=10 count=1 status=none > /dev/null; "$VELMIX" data out -; } < longkey 2>errors)", 0,
     "out", expected_xor(DATA, LONG_KEY.substr(10), OFFSET), ""},
    {"MessageNotInTheData", R"("$VELMIX" missing /dev/stdout key >> log 2>errors)", 1, "log", HEAD,
     could_not("open", "missing")},
    {"ReadFailureLeavesTheStream", R"(mkdir folder; "$VELMIX" folder - key >> log 2>errors)", 1,
     "log", HEAD, could_not("read", "folder")},
    // A regular file is read through each opening from its first byte.
    {"StandardInputsFileAsTheKey", R"("$VELMIX" - out data < data 2>errors)", 0, "out",
     expected_xor(DATA, DATA, OFFSET), ""},
    {"StandardInputTwice", R"("$VELMIX" - out - < key >errors 2>&1)", 1, "key", KEY, SAME_PIPE},
    {"StandardInputAndDevStdin", R"(cat key | "$VELMIX" - out /dev/stdin >errors 2>&1)", 1, "key",
     KEY, SAME_PIPE},
    // Refused before the output is made: the status is velmix's only when
    // no new file is left behind.
    {"NamedPipeAsStandardInputAndKey",
     R"(mkfifo ff; cat key > ff & "$VELMIX" - new ff < ff >errors 2>&1; s=$?; wait; )"
     R"(test -e new && exit 99; exit $s)",
     1, "new", "", SAME_PIPE},
    {"OutputNamedAsTheKey",
     R"("$VELMIX" data new new >errors 2>&1; s=$?; test -e new && exit 99; exit $s)", 1, "new", "",
     SAME_KEY},
    // Standard input's file named as the output while it is the data or the
    // key: refused by its name, also where the output could not be opened
    // for writing (a folder here, as a file on a read-only mount), which
    // would otherwise be the failure said.
    {"OutputNamedAsStandardInputsData",
     R"(mkdir folder; "$VELMIX" - folder key < folder >errors 2>&1)", 1, "key", KEY, SAME_NAME},
    {"OutputNamedAsStandardInputsKey",
     R"(mkdir folder; "$VELMIX" data folder - < folder >errors 2>&1)", 1, "key", KEY, SAME_KEY},
    {"InputAppendedToItself", R"("$VELMIX" - - key < data >> data 2>errors)", 1, "data", DATA,
     SAME_NAME},
    {"OutputAppendedToTheKey", R"("$VELMIX" data - key >> key 2>errors)", 1, "key", KEY, SAME_KEY},
    // Reading back what it writes, it would never end.
    {"OneNamedPipeAsBothStreams", R"(mkfifo ff; timeout 5 "$VELMIX" - - key <>ff >&0 2>errors)", 1,
     "key", KEY, SAME_NAME},
    {"FileNamedDash", R"(cp data ./-; "$VELMIX" ./- out key 2>errors)", 0, "out", ENCODED, ""},
    // No terminal at all: the password cannot be asked, and no data is read.
    {"PasswordWithoutATerminal", R"(cat data | "$VELMIX" - out >errors 2>&1)", 1, "out", "",
     could_not("read", THE_PASSWORD)},
};

class Pipelines : public Pipeline, public ::testing::WithParamInterface<pipeline_case> {};

TEST_P(Pipelines, KeepTheDataStreamClean) {
  const pipeline_case& run = GetParam();
  auto result = shell(run.command);
  EXPECT_EQ(result.status, run.status) << run.command;
  EXPECT_SAME_BYTES(read_file(path(run.file)), run.bytes) << run.file;
  EXPECT_EQ(read_file(path("errors")), run.errors);
  if (std::string(run.file) != "data") {
    EXPECT_SAME_BYTES(read_file(path("data")), DATA);
  }
  EXPECT_SAME_BYTES(read_file(path("key")), KEY);
}

INSTANTIATE_TEST_SUITE_P(Commands, Pipelines, ::testing::ValuesIn(pipeline_cases),
                         [](const ::testing::TestParamInfo<pipeline_case>& info) {
                           return std::string(info.param.name);
                         });

// A stream closed at start is held by /dev/null, which must not pass for
// the data: reading it would encode nothing, writing it would lose all.
TEST_F(Pipeline, ClosedStreamIsNotTakenForTheData) {
  if (std::string why = support::closed_descriptors_taken({0, 1}); !why.empty())
    GTEST_SKIP() << why;
  support::run_options options;
  options.cwd = dir.root_path();
  options.stderr_path = path("errors");
  options.closed_descriptors = {0};
  auto result = support::run_velmix({"-", "out", "key"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, could_not("open", STANDARD_INPUT));
  EXPECT_FALSE(support::file_exists(path("out")));
  options.closed_descriptors = {1};
  result = support::run_velmix({"data", "-", "key"}, options);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file(path("errors")), could_not("open", STANDARD_OUTPUT));
  // Nor under another of its names, the worst being an empty key.
  struct named_case {
    int closed;
    std::vector<std::string> args;
    std::string name;
  };
  for (const named_case& c : std::vector<named_case>{
           {0, {"data", "out", "/dev/stdin"}, "/dev/stdin"},
           {0, {"data", "out", "/proc/self/fd/0"}, "/proc/self/fd/0"},
           {0, {"/dev/stdin", "out", "key"}, "/dev/stdin"},
           {1, {"data", "/dev/stdout", "key"}, "/dev/stdout"},
           {1, {"data", "/proc/self/fd/1", "key"}, "/proc/self/fd/1"},
       }) {
    SCOPED_TRACE(c.name);
    (void)std::remove(path("out").c_str());
    options.closed_descriptors = {c.closed};
    result = support::run_velmix(c.args, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output + read_file(path("errors")), could_not("open", c.name));
    EXPECT_EQ(read_file(path("out")), "");
  }
}

// One socket as both standard streams, as inetd or `socat EXEC:` give them
// to a service, is two streams, one each way: what is written can never
// overwrite what is still to be read. The run is a filter.
TEST_F(Pipeline, OneSocketAsBothStreamsIsAFilter) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  support::run_options options;
  options.cwd = dir.root_path();
  options.stderr_path = path("errors");
  pid_t pid = support::start_velmix_on(ends[1], {"-", "-", "key"}, options);
  close(ends[1]);
  support::set_signal(SIGPIPE, SIG_IGN);
  // Smaller than the socket's buffers: written whole before a byte is read.
  EXPECT_EQ(write(ends[0], DATA.data(), DATA.size()), static_cast<ssize_t>(DATA.size()));
  shutdown(ends[0], SHUT_WR);
  std::string received = support::read_to_end(ends[0]);
  close(ends[0]);
  auto result = support::wait_for(pid, 5000);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(path("errors")), "");
  EXPECT_SAME_BYTES(received, ENCODED);
}

// One terminal as both: the keys typed are the data, and the result is
// shown on the screen.
TEST_F(Pipeline, OneTerminalAsBothStreamsIsAFilter) {
  // Raised by the offset to 0x20, which turns letters to capitals and keeps
  // the result printable.
  const std::string flip = "\xc6";
  write_file(path("flip"), flip);
  auto session = support::start_in_pty({"-", "-", "flip"}, dir.root_path());
  support::send_keys(session, "hello\n\x04");
  auto result = support::finish(session);
  support::close_pty(session);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.output.find(expected_xor("hello\n", flip, OFFSET)), std::string::npos)
      << result.output;
}

// An archive through velmix and back, as a user would pipe it.
TEST_F(Pipeline, TarThroughAndBack) {
  mkdir(path("D").c_str(), 0755);
  write_file(path("D/a"), support::random_bytes(9000, 33));
  write_file(path("D/b"), "bee\n");
  ASSERT_EQ(shell("tar cf D.tar D").status, 0);
  auto encoded = shell(R"(tar cf - D | "$VELMIX" - X.vmx key)");
  EXPECT_EQ(encoded.status, 0);
  EXPECT_SAME_BYTES(read_file(path("X.vmx")), expected_xor(read_file(path("D.tar")), KEY, OFFSET));
  ASSERT_EQ(shell("mkdir back && cd back && \"$VELMIX\" ../X.vmx - ../key | tar xf -").status, 0);
  EXPECT_SAME_BYTES(read_file(path("back/D/a")), read_file(path("D/a")));
  EXPECT_EQ(read_file(path("back/D/b")), "bee\n");
}

// A stream velmix did not make is never cut or removed: the limit ends the
// run in the middle of its writes, and what the shell's file held stays.
TEST_F(Pipeline, FailedWriteLeavesAnAppendedFile) {
  write_file(path("big"), support::random_bytes(std::size_t{64} * 1024, 34));
  auto result = shell(R"(ulimit -f 16; exec "$VELMIX" big - key >> log)");
  EXPECT_EQ(result.signal, SIGXFSZ);
  std::string left = read_file(path("log"));
  EXPECT_EQ(left.substr(0, HEAD.size()), HEAD);
  EXPECT_GT(left.size(), HEAD.size());
}

// The password on the terminal while the data comes through standard input
// (and the output goes through standard output).
class PipelineAtTerminal : public Pipeline {
 protected:
  void TearDown() override { support::close_job(job); }
  void start(const std::vector<std::string>& args, const std::string& stdin_name,
             const std::string& stdout_name = "") {
    support::job_options options;
    options.stdin_path = path(stdin_name);
    if (!stdout_name.empty()) options.stdout_path = path(stdout_name);
    job = support::start_job_in_pty(args, dir.root_path(), options);
  }
  void answer(const std::string& prompt, const std::string& keys) {
    support::answer(job.session, prompt, keys);
  }

  support::pty_job job;
};

TEST_F(PipelineAtTerminal, AsksOnTheTerminalWhileTheDataComesThroughStandardInput) {
  const std::string dialogue = on_screen(FIRST + SECOND + MISMATCH + FIRST + SECOND);
  for (const char* input : {"-", "/dev/stdin"}) {
    SCOPED_TRACE(input);
    start({input, "out"}, "data");
    answer(FIRST, "pw\r");
    answer(SECOND, "px\r");
    answer(MISMATCH + FIRST, "pw\r");
    answer(SECOND, "pw\r");
    auto result = support::finish_job(job);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, dialogue);
    EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(DATA, "pw", OFFSET));
    EXPECT_TRUE(
        support::same_settings(job.session.initial, support::settings_of(job.session.slave)));
    support::close_job(job);
  }
}

// The keys from /dev/tty while standard output is a file (velmix - out <
// data > said): the prompts go to the terminal with the keys, none into the
// file.
TEST_F(PipelineAtTerminal, PromptsOnTheTerminalWhenStandardOutputIsAFile) {
  start({"-", "out"}, "data", "said");
  answer(FIRST, "pw\r");
  answer(SECOND, "pw\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(FIRST + SECOND));
  EXPECT_EQ(read_file(path("said")), "");
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(DATA, "pw", OFFSET));
}

TEST_F(PipelineAtTerminal, BothStreamsTheData) {
  start({"-", "-"}, "data", "out");
  answer(FIRST, "pw\r");
  answer(SECOND, "pw\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(DATA, "pw", OFFSET));
}

// Standard input is the terminal and standard output the data: the prompts
// go to standard error, here the terminal, and none into the data.
TEST_F(PipelineAtTerminal, PromptsOnStandardErrorWhenTheOutputIsStandardOutput) {
  support::job_options options;
  options.stdout_path = path("out");
  job = support::start_job_in_pty({"data", "-"}, dir.root_path(), options);
  answer(FIRST, "pw\r");
  answer(SECOND, "pw\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, on_screen(FIRST + SECOND));
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(DATA, "pw", OFFSET));
}

// Stopped and continued while the dialogue on /dev/tty waits: the terminal
// is given back and taken again, the prompt shown again, the keys kept.
TEST_F(PipelineAtTerminal, StopAndContinueDuringTheDialogueOnTheTerminal) {
  start({"-", "out"}, "data");
  answer(FIRST, "open ");
  ASSERT_FALSE(support::wait_for_text(job.session, "open", 200));
  ASSERT_EQ(kill(job.session.pid, SIGTSTP), 0);
  int state = 0;
  ASSERT_TRUE(support::next_job_state(job, state));
  ASSERT_TRUE(WIFSTOPPED(state)) << "wait status " << state;
  EXPECT_TRUE(support::same_settings(job.session.initial, support::settings_of(job.session.slave)));
  support::bring_to_foreground(job);
  ASSERT_TRUE(support::wait_for_text(job.session, on_screen(FIRST + FIRST)));
  support::send_keys(job.session, "sesame\r");
  answer(SECOND, "open sesame\r");
  auto result = support::finish_job(job);
  EXPECT_EQ(result.status, 0);
  EXPECT_SAME_BYTES(read_file(path("out")), expected_xor(DATA, "open sesame", OFFSET));
  EXPECT_TRUE(support::same_settings(job.session.initial, support::settings_of(job.session.slave)));
}

}  // namespace
