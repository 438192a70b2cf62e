// Where the dialogue's keys come from and its texts go: standard input and
// where messages go, or, when standard input is the data, the controlling
// terminal for both. Without a controlling terminal to open there is no
// dialogue: move_dialogue_to_terminal fails.
#include "platform/dialogue.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <csignal>

#include "platform/posix/console.hpp"
#include "platform/posix/dialogue.hpp"
#include "platform/posix/files.hpp"
#include "platform/posix/job_control.hpp"
#include "platform/posix/retry.hpp"
#include "platform/signal_safe.hpp"

namespace platform {
namespace {

int keyboard_fd = STDIN_FILENO;
int dialogue_screen = -1;

// The prompt being answered, written again after a stop. Changed only with
// the job signals blocked, since their handlers read it.
const char* prompt_text = nullptr;
std::size_t prompt_size = 0;

// write_prompt_again writes from a handler too.
VELMIX_SIGNAL_SAFE int write_to_dialogue(const char* text, std::size_t size) {
  int screen = dialogue_screen >= 0 ? dialogue_screen : posix::message_screen();
  while (size > 0) {
    ssize_t count = posix::retry_interrupted(::write, screen, text, size);
    if (count <= 0) return -1;
    text += count;
    size -= static_cast<std::size_t>(count);
  }
  return 0;
}

}  // namespace

int move_dialogue_to_terminal() {
  int terminal = posix::open_with("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return -1;
  keyboard_fd = terminal;
  dialogue_screen = terminal;
  return 0;
}

int write_prompt(std::string_view text) {
  sigset_t previous = posix::block_signals();
  prompt_text = text.data();
  prompt_size = text.size();
  posix::restore_signals(previous);
  return write_to_dialogue(text.data(), text.size());
}

int write_dialogue(std::string_view text) { return write_to_dialogue(text.data(), text.size()); }

namespace posix {

int keyboard() { return keyboard_fd; }

void write_prompt_again() {
  if (prompt_text != nullptr) (void)write_to_dialogue(prompt_text, prompt_size);
}

void forget_prompt() { prompt_text = nullptr; }

}  // namespace posix

}  // namespace platform
