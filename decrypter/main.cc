// The decrypter: asks for a container, tests the key file made with it and
// restores the file it was made from. The target is written to a temporary
// file and takes its name only when every byte is in place.
#include <new>

#include "console/command_line.h"
#include "console/console.h"
#include "decrypter/decryption.h"
#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/crypto_library.h"

namespace {

using decrypter::KeyFile;
using decrypter::StepEnd;
using platform::ByteString;

constexpr char kUsage[] =
    "Aufruf: decrypter [CONTAINER]\n"
    "Stellt aus CONTAINER (NAME.VNZ) und der Schluesseldatei NAME.VNS die Datei\n"
    "NAME wieder her. Ohne CONTAINER fragt das Programm nach den Namen.\n"
    "  -h, --help     diese Hilfe zeigen\n"
    "  -V, --version  die Version zeigen\n";

// Prints the line in the log, waits for a key and ends with `status`.
// The temporary target is removed before the wait.
[[noreturn]] void EndRun(const char* line, int status, KeyFile* keys) {
  decrypter::WipeKeyFile(keys);
  recordstore::CloseAllChannels();  // a temporary target is removed here
  console::PrintLine(line);
  console::WaitForKey();
  console::EndProgram(status);
}

// An allocation that fails ends the run like any other failure; the
// channels' buffers, given back first, make room for the line. A second
// failure on the way aborts.
void EndOnMemoryShortage() {
  std::set_new_handler(nullptr);
  recordstore::CloseAllChannels();
  console::PrintLine("Nicht genug Speicher!");
  console::WaitForKey();
  console::EndProgram(1);
}

// A failure inside the cryptographic library that it cannot return from (a
// failed self-test) ends the run like a failed write; the temporary target
// is removed.
void EndOnCryptoFailure() {
  recordstore::CloseAllChannels();
  console::PrintLine("Fehler beim Schreiben!");
  console::WaitForKey();
  console::EndProgram(1);
}

[[noreturn]] void Fail(const char* line, KeyFile* keys) { EndRun(line, 1, keys); }

[[noreturn]] void RejectKeyFile(KeyFile* keys) { Fail("Ungueltige Schluesseldatei!", keys); }

void CheckStep(StepEnd end, KeyFile* keys) {
  switch (end) {
    case StepEnd::kDone: return;
    case StepEnd::kReadFailed: Fail("Fehler beim Lesen!", keys);
    case StepEnd::kWriteFailed: Fail("Fehler beim Schreiben!", keys);
    case StepEnd::kContainerDamaged: Fail("Container ist beschaedigt!", keys);
    case StepEnd::kKeyFileInvalid: RejectKeyFile(keys);
    case StepEnd::kSealMismatch: Fail("Container und Schluesseldatei passen nicht zusammen!", keys);
  }
}

// A target that replaces a regular file of the user's own keeps its
// permission bits; any other is readable by its owner alone, as the
// plaintext of something that was encrypted. A link at the name is replaced
// by the file, and what it points to is never touched.
int TargetMode(const ByteString& target_name) {
  int mode = platform::OwnFilePermissions(target_name);
  return mode < 0 ? 0600 : mode;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace recordstore;
  using namespace decrypter;
  // Before anything else: no core file holding the keys or the restored
  // bytes, and no file of the run in the place of a closed standard stream.
  platform::TurnOffCoreDumps();
  if (!platform::OpenClosedStandardStreams()) return 1;
  std::set_new_handler(EndOnMemoryShortage);
  SetCryptoFailureEnd(EndOnCryptoFailure);

  console::CommandLine command_line =
      console::ReadCommandLine(argc, platform::ProgramArguments(argc, argv));
  if (command_line.request != console::Request::kRun) {
    console::ShowCommandLineAnswer(command_line, "decrypter", kUsage);
    return command_line.request == console::Request::kWrong ? 2 : 0;
  }

  console::PrintLine("Die Vernam-Verschluesselung:");
  console::PrintLine("Hier ist die Moeglichkeit gegeben grosse Dateien nach dem Block-Chiffrier");
  console::PrintLine("Verfahren zu entschluesseln.");
  console::PrintEmptyLine();
  ByteString container_name = command_line.name;
  if (!command_line.name_given) {
    container_name = console::Ask("Bitte zu entschluesselnde Datei angeben! ");
    // Asked for, but the key file and the target are always the derived ones.
    console::Ask("Bitte die Schluesseldatei angeben! ");
    console::Ask("Bitte die Zieldatei angeben! ");
  }

  console::PrintEmptyLine();
  console::SetTextColour(console::kColourRed, console::kColourBlack);
  console::PrintLine("Log:");
  console::PrintLine("====");
  ByteString target_name = TargetName(container_name);
  console::PrintLine(target_name);
  console::PrintLine(target_name);
  ByteString key_file_name = KeyFileName(target_name);
  console::PrintLine(key_file_name);

  console::PrintLine("Oeffne Dateien...");
  // Both open under the folder's shared lock: an encrypter renames a new
  // pair in only under its exclusive one, so the two are always one pair.
  KeyFile keys;
  platform::FileHandle pair_lock = platform::kNoFile;
  if (!platform::LockFolderOf(key_file_name, false, &pair_lock)) {
    Fail("Container kann nicht gelesen werden!", &keys);
  }
  int container_status = OpenChannel(kContainerChannel, container_name, OpenPolicy::kReadOnly);
  OpenChannel(kKeyFileChannel, key_file_name, OpenPolicy::kReadOnly);
  platform::UnlockFolder(pair_lock);

  console::PrintLine("Lese Header...");
  CheckStep(WalkKeyFile(&keys), &keys);
  if (!HeaderMatches(keys)) {
    // A key file that could not be read is no wrong key file.
    if (ChannelReadFailed(kKeyFileChannel)) Fail("Fehler beim Lesen!", &keys);
    RejectKeyFile(&keys);
  }
  CheckStep(ReadKeyFile(&keys), &keys);
  if (keys.block_count > kMaxBlockCount) RejectKeyFile(&keys);
  if (container_status != kStatusDone) Fail("Container kann nicht gelesen werden!", &keys);
  FinalBlock final_block;
  CheckStep(FindFinalBlock(keys, &final_block), &keys);
  // Only now is the target made, beside its final name.
  if (OpenTemporaryChannel(kTargetChannel, target_name, TargetMode(target_name)) != kStatusDone) {
    Fail("Fehler beim Schreiben!", &keys);
  }

  console::PrintLine("Starte Entschluesseln...");
  SealMac seal_mac;
  CheckStep(RestoreFullBlocks(keys, &final_block, &seal_mac), &keys);
  CheckStep(RestoreFinalBlock(keys, final_block), &keys);
  // Nothing takes the target's name that the seal does not vouch for.
  CheckStep(CheckSeal(keys, &seal_mac), &keys);
  WipeKeyFile(&keys);
  if (!CommitChannels({kTargetChannel})) Fail("Fehler beim Schreiben!", &keys);
  // Only the container and the key file are left open, for reading.
  CloseAllChannels();
  console::PrintLine("Fertig.");
  console::EndProgram(0);
}
