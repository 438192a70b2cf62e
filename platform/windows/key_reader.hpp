// What the Windows side's held console takes of the key reader
// (key_reader.cpp).
#pragma once

namespace platform::windows {

// Drops the bytes left of the last key read: the console is given back.
void forget_pending_keys();

}  // namespace platform::windows
