// What the keyboard's bytes go through before they are keys: on a held
// terminal the markers of a bracketed paste are dropped and the erase key
// becomes Backspace; through a pipe every byte is a key as it is. No system
// call is made here: the reads come through `byte_source`, so that the
// tests and the fuzzer can feed any bytes at any pace.
#pragma once

namespace platform::posix {

// Where the bytes come from: the terminal's reads (key_reader.cpp), or a
// test's.
struct byte_source {
  // Returns the next byte (0 to 255), or -1 when the keys end or fail.
  int (*read_byte)();
  // Returns whether a byte arrives within the time a terminal takes to send the
  // rest of a sequence: an Escape key on its own must not wait for the next
  // key.
  bool (*byte_follows)();
};

// The keyboard as the next key is read.
struct keyboard_mode {
  bool held = false;
  // The terminal's erase key as it was before it was held (VERASE).
  unsigned char erase = 0;
};

// Returns the next key (0 to 255), Backspace as 8; -1 when the keys end.
int next_key(byte_source source, keyboard_mode mode);

// Drops the bytes read ahead while a marker was being matched.
void forget_read_ahead();

}  // namespace platform::posix
