// The decrypter's steps in their order, for the program, its tests and the
// fuzz target alike.
#include "decrypter/decryption.h"

#include "recordstore/crypto_library.h"

namespace decrypter {

namespace {

void Log(void (*log)(const ByteString& line), const char* line) {
  if (log != nullptr) log(line);
}

}  // namespace

RunFailure Decrypt(const ByteString& container_name, const ByteString& key_file_name,
                   const ByteString& target_name, Decryption* run,
                   void (*log)(const ByteString& line)) {
  Log(log, "Oeffne Dateien...");
  RunFailure end = recordstore::StartCryptoLibrary();  // before any file is opened
  if (!recordstore::Failed(end)) end = OpenPair(container_name, key_file_name, run);
  if (recordstore::Failed(end)) return end;
  Log(log, "Lese Header...");
  end = ReadKeys(target_name, run);
  if (recordstore::Failed(end)) return end;
  Log(log, "Starte Entschluesseln...");
  end = Restore(run);
  if (recordstore::Failed(end)) return end;
  if (!run->check_only) return Commit(run);
  CloseFiles(run);  // nothing was written
  return RunFailure();
}

}  // namespace decrypter
