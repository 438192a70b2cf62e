// Memory that holds a secret, kept with what Linux offers: the process made
// not dumpable (prctl), the static data locked in one call from its first
// touched page on (mlock2, and the linker's edata and end), and a wipe the
// compiler cannot drop (explicit_bzero, of glibc and the BSDs). Elsewhere:
// FreeBSD keeps a process from tracing with procctl(PROC_TRACE_CTL_DISABLE)
// and macOS with ptrace(PT_DENY_ATTACH); both lock with plain mlock, and
// FreeBSD has explicit_bzero, macOS memset_s.
#include "platform/memory.hpp"

#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>

#include <cstdint>

// Where the program's initialized data ends, and its uninitialized data
// (end(3)): the static buffers, every one that a secret is put in among
// them, lie in between.
extern "C" char edata;
extern "C" char end;

namespace platform {
namespace {

// Each call that locks memory costs the same whatever its length, about a
// hundredth of a whole run on a small file: all the static buffers are
// locked at once, the first time one of them is asked for, and the others
// then cost nothing. Where the limit (RLIMIT_MEMLOCK) refuses that much,
// each buffer is locked alone.
enum class lock_state { untried, locked, refused };
lock_state statics = lock_state::untried;

auto address_of(const void* place) { return reinterpret_cast<std::uintptr_t>(place); }

bool in_statics(std::span<unsigned char> secret) {
  return address_of(secret.data()) >= address_of(&edata) &&
         address_of(secret.data() + secret.size()) <= address_of(&end);
}

// A page is locked from when it is first touched, so that the pages of
// buffers a run never uses are not brought in; a system without that way
// locks them all now. Linux rounds the start down to its page itself.
bool lock(const void* start, std::size_t size) {
  return ::mlock2(start, size, MLOCK_ONFAULT) == 0 || ::mlock(start, size) == 0;
}

}  // namespace

// Not dumpable: no other process but root's may trace this one, read its
// memory through /proc/PID/mem or open its other private /proc files, and
// no core dump is written, to a file or to a piped handler.
int keep_memory_private() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : -1; }

void wipe(std::span<unsigned char> secret) { ::explicit_bzero(secret.data(), secret.size()); }

void keep_in_memory(std::span<unsigned char> secret) {
  if (in_statics(secret)) {
    if (statics == lock_state::untried)
      statics = lock(&edata, address_of(&end) - address_of(&edata)) ? lock_state::locked
                                                                    : lock_state::refused;
    if (statics == lock_state::locked) return;
  }
  // A refusal (a limit too low, no locking allowed at all) is no reason to
  // stop: swap is the one way out it leaves, as the process is not
  // dumpable. Alone, the buffer may still fit in the limit.
  (void)lock(secret.data(), secret.size());
}

}  // namespace platform
