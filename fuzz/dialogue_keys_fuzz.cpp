// The entries the dialogue keeps for any bytes, at a held terminal and
// through a pipe, against the README's rules:
// - at the terminal, the paste markers ESC [200~ and ESC [201~, arriving
//   without a pause, are dropped; the erase key (DEL in place of an erase
//   key of Ctrl-M) is Backspace, and with IUTF8 Backspace takes back a whole
//   UTF-8 character;
// - through a pipe every byte is a key, and only byte 8 takes back a byte;
// - Enter (13) ends an entry, always; an entry holds at most 80 bytes,
//   further keys ignored until Backspace or Enter; the password is what
//   comes before its first zero byte.
//
// The input: one byte for the mode (bit 0 a held terminal, bit 1 IUTF8),
// one for the terminal's erase key, eight for where the terminal pauses
// (bit i % 64 of them, lowest first, set: a pause before byte i, long enough
// for an Escape before it to stand alone), then the bytes as the terminal
// sends them.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "broken_rule.hpp"
#include "front/entry_editor.hpp"
#include "platform/posix/key_filter.hpp"

namespace {

constexpr unsigned char ENTER = 13;
constexpr unsigned char BACKSPACE = 8;
constexpr unsigned char DEL = 127;
constexpr std::size_t ENTRY_MAX = 80;
constexpr std::array<std::string_view, 2> MARKERS = {"\033[200~", "\033[201~"};

struct arrival {
  unsigned char byte;
  bool after_pause;
};

// The bytes as the terminal sends them, for the fake keyboard.
std::vector<arrival> arrivals;
std::size_t next_arrival = 0;

int read_arrival() {
  if (next_arrival == arrivals.size()) return -1;
  return arrivals[next_arrival++].byte;
}

bool arrival_follows() {
  return next_arrival < arrivals.size() && !arrivals[next_arrival].after_pause;
}

// Whether a marker starts at `at` and arrives whole, with no pause inside.
bool marker_at(const std::vector<arrival>& sent, std::size_t at) {
  for (std::string_view marker : MARKERS) {
    if (sent.size() - at < marker.size()) continue;
    bool whole = true;
    for (std::size_t i = 0; i < marker.size() && whole; ++i)
      whole = sent[at + i].byte == static_cast<unsigned char>(marker[i]) &&
              (i == 0 || !sent[at + i].after_pause);
    if (whole) return true;
  }
  return false;
}

bool continues_character(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The entries the rules give, each up to its first zero byte.
std::vector<std::string> expected_entries(const std::vector<arrival>& sent, bool held, bool utf8,
                                          unsigned char erase) {
  std::vector<unsigned char> keys;
  for (std::size_t at = 0; at < sent.size();) {
    if (held && marker_at(sent, at)) {
      at += MARKERS[0].size();
      continue;
    }
    keys.push_back(sent[at++].byte);
  }
  unsigned char erase_key = erase == ENTER ? DEL : erase;
  std::vector<std::string> entries;
  std::string typed;
  for (unsigned char key : keys) {
    if (key == ENTER) {
      entries.push_back(typed.substr(0, typed.find('\0')));
      typed.clear();
    } else if (key == BACKSPACE || (held && erase_key != _POSIX_VDISABLE && key == erase_key)) {
      // A UTF-8 character is a byte that is not 10xxxxxx and the 10xxxxxx
      // bytes that follow it.
      bool follower = true;
      while (!typed.empty() && follower) {
        follower = utf8 && continues_character(static_cast<unsigned char>(typed.back()));
        typed.pop_back();
      }
    } else if (typed.size() < ENTRY_MAX) {
      typed.push_back(static_cast<char>(key));
    }
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t PAUSES = 2;
  constexpr std::size_t PAUSE_BITS = 64;
  constexpr std::size_t BYTES = PAUSES + PAUSE_BITS / 8;
  if (size < BYTES) return 0;
  bool held = (data[0] & 1) != 0;
  bool utf8 = held && (data[0] & 2) != 0;
  unsigned char erase = data[1];
  arrivals.clear();
  for (std::size_t i = 0; i < size - BYTES; ++i) {
    std::size_t bit = i % PAUSE_BITS;
    arrivals.push_back({data[BYTES + i], (data[PAUSES + bit / 8] >> (bit % 8) & 1) != 0});
  }

  next_arrival = 0;
  platform::posix::forget_read_ahead();
  std::vector<std::string> entries;
  front::entry buffer{};
  std::size_t position = 0;
  for (int key;
       (key = platform::posix::next_key({read_arrival, arrival_follows}, {held, erase})) >= 0;) {
    if (front::take_entry_key(buffer, position, static_cast<unsigned char>(key), utf8)) {
      entries.emplace_back(reinterpret_cast<const char*>(buffer.data()));
      position = 0;
    }
  }

  std::vector<std::string> expected = expected_entries(arrivals, held, utf8, erase);
  if (entries != expected) {
    std::string seen = "entries ";
    for (const std::string& entry : entries) seen.append("[").append(fuzz::hex(entry)).append("] ");
    seen.append("where the rules give ");
    for (const std::string& entry : expected)
      seen.append("[").append(fuzz::hex(entry)).append("] ");
    fuzz::broken_rule("the entries follow the dialogue's rules", seen);
  }
  return 0;
}
