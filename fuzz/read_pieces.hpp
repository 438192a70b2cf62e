// Reads in pieces of the fuzzer's choosing. A target linked with
// -Wl,--wrap=read,--wrap=pread sends every read through here; the reads of
// a descriptor given to cut_reads deliver at most the next count of its
// list each, in turn, and after the last as much as they ask. Every other
// read passes as it is.
#pragma once

#include <cstddef>
#include <span>

namespace pieces {

// Each byte of `sizes` is one read's largest count: 1 to 128 for bytes
// below 0x80, 128 to 16384 in steps of 128 above.
void cut_reads(int descriptor, std::span<const unsigned char> sizes);
void stop_cutting();

std::size_t piece_size(unsigned char code);

}  // namespace pieces
