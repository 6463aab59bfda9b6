// The cryptographic library (libgcrypt) behind the seal and the keys: made
// ready once, its strong random bytes, and the end of a run when the library
// meets an error it cannot return from.
#ifndef RECORDSTORE_CRYPTO_LIBRARY_H_
#define RECORDSTORE_CRYPTO_LIBRARY_H_

#include <cstddef>

#include "recordstore/run_failure.h"

namespace recordstore {

// Sets the function that ends the run when the library fails beyond
// returning an error: its random source fails (the system's getrandom), a
// self-test or an internal check fails, memory it cannot do without is
// missing. `end` must not return: it is the program's own failure end
// (temporary files removed, the error line, exit status 1). Without one, or
// when it returns, the process aborts as the library itself would.
void SetCryptoFailureEnd(void (*end)());

// Makes the library ready, once per process: its version checked against
// the one built with, its secure memory left off, its messages kept off the
// screen. Returns true when it can be used; false when the version is older
// or a step of its start fails or aborts (the library aborts, for one, when
// it cannot read whether the system demands FIPS mode).
bool CryptoLibraryReady();

// CryptoLibraryReady for a run's start, before any file is opened, so that
// the library never fails later for want of a file descriptor. Returns no
// failure; kWriteFailed ("start", no file, CryptoFailureReason()) when the
// library cannot be used.
RunFailure StartCryptoLibrary();

// The library's failure in words for the cause line: the program's own
// words, followed by the library's last message when it gave one.
const char* CryptoFailureReason();

// Fills bytes[0..size) from the library's strong random generator (its
// deterministic random bit generator), which the system's cryptographic
// random source seeds: uniform bytes 0 to 255,
// unpredictable and fresh on every call. Returns false (nothing filled)
// when the library cannot be used; a failing random source ends the run
// through the failure end instead.
bool DrawRandomBytes(char* bytes, size_t size);

}  // namespace recordstore

#endif  // RECORDSTORE_CRYPTO_LIBRARY_H_
