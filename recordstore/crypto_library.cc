#include "recordstore/crypto_library.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace recordstore {

namespace {

void (*failure_end)() = nullptr;

// The library's last message, for the cause line.
char library_message[256] = "";
char failure_reason[320] = "";

// Keeps the message, its line end dropped.
void KeepMessage(const char* format, va_list arguments) {
  std::vsnprintf(library_message, sizeof library_message, format, arguments);
  size_t size = std::strlen(library_message);
  while (size > 0 && (library_message[size - 1] == '\n' || library_message[size - 1] == ' ')) {
    library_message[--size] = '\0';
  }
}

// The library may not be returned to after a fatal error: the run ends
// through the program's failure end, or aborts where there is none.
[[noreturn]] void EndOnFatalError() {
  if (failure_end != nullptr) failure_end();
  std::abort();
}

// A fatal error or a failed internal check comes as a message of its own
// level first (and without this handler as "Fatal: ..." on the error output
// and an abort); every other message is the library's, not the user's.
void OnLibraryMessage(void*, int level, const char* format, va_list arguments) {
  KeepMessage(format, arguments);
  if (level == GCRY_LOG_FATAL || level == GCRY_LOG_BUG) EndOnFatalError();
}

// The library's own fatal-error path (memory it cannot do without, a
// failed self-test).
void OnFatalError(void*, int, const char* text) {
  if (text != nullptr) std::snprintf(library_message, sizeof library_message, "%s", text);
  EndOnFatalError();
}

// Both handlers go in before the library starts, so that its start is
// covered too. Nothing here keeps secrets in the library's secure memory:
// the seal's key and the keys live in the run's own memory, wiped after use.
bool StartSteps() {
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

// The library aborts where it cannot read the system's FIPS setting (the
// file cannot be opened: no descriptor left, an I/O error): that is a failed
// start here, not the end of the process.
bool StartLibrary() { return platform::RunWithoutAbort(StartSteps); }

}  // namespace

void SetCryptoFailureEnd(void (*end)()) { failure_end = end; }

bool CryptoLibraryReady() {
  static const bool ready = StartLibrary();
  return ready;
}

RunFailure StartCryptoLibrary() {
  if (CryptoLibraryReady()) return RunFailure();
  return OwnFailure(FailureKind::kWriteFailed, "start", platform::ByteString(),
                    CryptoFailureReason());
}

const char* CryptoFailureReason() {
  static constexpr char kOwnWords[] = "Fehler in der kryptographischen Bibliothek";
  if (library_message[0] == '\0') return kOwnWords;
  std::snprintf(failure_reason, sizeof failure_reason, "%s (%s)", kOwnWords, library_message);
  return failure_reason;
}

bool DrawRandomBytes(char* bytes, size_t size) {
  if (!CryptoLibraryReady()) return false;
  // The strong level: the very strong one feeds fresh system entropy into
  // every draw and takes seconds for one key.
  gcry_randomize(bytes, size, GCRY_STRONG_RANDOM);
  return true;
}

}  // namespace recordstore
