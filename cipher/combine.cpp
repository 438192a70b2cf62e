#include "cipher/combine.hpp"

#include "cipher/cipher.hpp"

#if defined(__x86_64__) && defined(__ELF__)
#include <cpuid.h>
#endif

namespace cipher {
namespace {

// Kept to one simple loop over arrays that do not overlap, so that the
// compiler turns it into vector instructions.
[[gnu::always_inline]] inline void combine_loop(const unsigned char* __restrict data,
                                                const unsigned char* __restrict key,
                                                unsigned char* __restrict result,
                                                std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    result[i] = data[i] ^ static_cast<unsigned char>(key[i] + KEY_OFFSET);
}

// On x86-64 a wider version is taken where the processor has it, so that
// the binary still runs on any machine. Other processors, and other formats
// than ELF (PE on Windows), keep the plain loop.
#if defined(__x86_64__) && defined(__ELF__)

[[gnu::target("avx2")]] void combine_wide(const unsigned char* data, const unsigned char* key,
                                          unsigned char* result, std::size_t count) {
  combine_loop(data, key, result, count);
}

// Whether the processor has AVX2 and the system saves its registers.
bool has_avx2() {
  unsigned int a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid(1, a, b, c, d);
  if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
  // XCR0: the system saves the SSE and AVX state on a switch.
  unsigned int state = 0, high = 0;
  asm("xgetbv" : "=a"(state), "=d"(high) : "c"(0));
  constexpr unsigned int SSE_AND_AVX_STATE = 0x6;
  if ((state & SSE_AND_AVX_STATE) != SSE_AND_AVX_STATE) return false;
  __cpuid_count(7, 0, a, b, c, d);
  return (b & bit_AVX2) != 0;
}

// Asking the processor costs more than combining a short stretch: in a
// virtual machine each question traps to the host, a few microseconds,
// which a run on a small file would pay at every start. It is asked once,
// at the first stretch long enough for the width to count.
constexpr std::size_t WORTH_ASKING = 1024;
enum class width { unknown, plain, wide };
width chosen = width::unknown;

#endif

}  // namespace

void combine(const unsigned char* data, const unsigned char* key, unsigned char* result,
             std::size_t count) {
#if defined(__x86_64__) && defined(__ELF__)
  if (count >= WORTH_ASKING) {
    if (chosen == width::unknown) chosen = has_avx2() ? width::wide : width::plain;
    if (chosen == width::wide) {
      combine_wide(data, key, result, count);
      return;
    }
  }
#endif
  combine_loop(data, key, result, count);
}

}  // namespace cipher
