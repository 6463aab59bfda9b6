#include "recordstore/crypto_library.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdlib>

namespace recordstore {

namespace {

void (*failure_end)() = nullptr;

// The library may not be returned to after a fatal error: the run ends
// through the program's failure end, or aborts where there is none.
[[noreturn]] void EndOnFatalError() {
  if (failure_end != nullptr) failure_end();
  std::abort();
}

// A fatal error or a failed internal check comes as a message of its own
// level first (and without this handler as "Fatal: ..." on the error output
// and an abort); every other message is the library's, not the user's.
void OnLibraryMessage(void*, int level, const char*, va_list) {
  if (level == GCRY_LOG_FATAL || level == GCRY_LOG_BUG) EndOnFatalError();
}

// The library's own fatal-error path (memory it cannot do without, a
// failed self-test).
void OnFatalError(void*, int, const char*) { EndOnFatalError(); }

// Both handlers go in before the library starts, so that its start is
// covered too. Nothing here keeps secrets in the library's secure memory:
// the seal's key and the keys live in the run's own memory, wiped after use.
bool StartLibrary() {
  gcry_set_log_handler(OnLibraryMessage, nullptr);
  gcry_set_fatalerror_handler(OnFatalError, nullptr);
  // The library's deterministic random bit generator (NIST SP 800-90A),
  // seeded from the system's random source: as strong as its default
  // generator and about five times as fast, which a one-time pad's key
  // bytes, as many as the source's, need. Chosen before the library starts.
  gcry_control(GCRYCTL_SET_PREFERRED_RNG_TYPE, GCRY_RNG_TYPE_FIPS);
  if (gcry_check_version(GCRYPT_VERSION) == nullptr) return false;
  return gcry_control(GCRYCTL_DISABLE_SECMEM, 0) == 0 &&
         gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0) == 0;
}

}  // namespace

void SetCryptoFailureEnd(void (*end)()) { failure_end = end; }

bool CryptoLibraryReady() {
  static const bool ready = StartLibrary();
  return ready;
}

bool DrawRandomBytes(char* bytes, size_t size) {
  if (!CryptoLibraryReady()) return false;
  // The strong level: the very strong one feeds fresh system entropy into
  // every draw and takes seconds for one key.
  gcry_randomize(bytes, size, GCRY_STRONG_RANDOM);
  return true;
}

}  // namespace recordstore
