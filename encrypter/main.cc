// The encrypter: asks for a source file and writes its encrypted blocks to
// NAME.VNZ and the keys to NAME.VNS (or to the file named by -k), logging
// each step.
#include <cerrno>
#include <new>

#include "console/command_line.h"
#include "console/console.h"
#include "encrypter/encryption.h"
#include "platform/bytes.h"
#include "platform/failure.h"
#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/commit_journal.h"
#include "recordstore/crypto_library.h"

namespace {

using platform::Failure;
using platform::FailureKind;

constexpr char kUsage[] =
    "Aufruf: encrypter [OPTIONEN] [DATEI]\n"
    "Verschluesselt DATEI blockweise: die Bloecke nach DATEI.VNZ, die Schluessel\n"
    "nach DATEI.VNS. Ohne DATEI fragt das Programm nach dem Namen.\n"
    "Die Schluessel sind Zufallsbytes aus der kryptographischen Zufallsquelle\n"
    "des Systems, fuer jeden Lauf neu. Schwach bleibt das Format: der erste\n"
    "Schluessel gilt fuer jeden vollen Block (16384 Bytes); ein echtes\n"
    "One-Time-Pad ist nur eine DATEI bis 16384 Bytes.\n"
    "  -k, --schluessel SCHLUESSEL\n"
    "                 die Schluesseldatei nach SCHLUESSEL statt nach DATEI.VNS\n"
    "                 schreiben (jeder Ordner, auch ein anderes Laufwerk)\n"
    "      --ersetzen eine vorhandene Datei SCHLUESSEL ersetzen (sonst abgelehnt)\n"
    "  -h, --help     diese Hilfe zeigen\n"
    "  -V, --version  die Version zeigen\n";

// The line for what failed; every failure this program does not name is
// one of writing.
const char* ErrorLine(FailureKind kind) {
  switch (kind) {
    case FailureKind::kSourceUnreadable: return "Quelldatei kann nicht gelesen werden!";
    case FailureKind::kSourceTooLarge: return "Quelldatei ist zu gross!";
    case FailureKind::kReadFailed: return "Fehler beim Lesen!";
    default: break;
  }
  return "Fehler beim Schreiben!";
}

// Any failure ends the run here: the temporary files removed, the error
// line in the log colour and its cause on standard error, a wait for a key,
// and status 1.
void EndOnFailure(const Failure& failure) {
  if (!platform::Failed(failure)) return;
  recordstore::CloseAllChannels();
  console::PrintLine(ErrorLine(failure.kind));
  console::PrintCause("encrypter", platform::DescribeFailure(failure));
  for (size_t i = 0; i < recordstore::KeptOldFileCount(); ++i) {
    console::PrintCause("encrypter", recordstore::KeptOldFileCause(i));
  }
  console::WaitForKey();
  console::EndProgram(1);
}

// An allocation that fails ends the run like any other failure; the
// channels' buffers, given back first, make room for the line. A second
// failure on the way aborts.
void EndOnMemoryShortage() {
  std::set_new_handler(nullptr);
  recordstore::CloseAllChannels();
  console::PrintLine("Nicht genug Speicher!");
  console::PrintCause("encrypter", platform::SystemErrorText(ENOMEM));
  console::WaitForKey();
  console::EndProgram(1);
}

// A failure inside the cryptographic library that it cannot return from (its
// random source fails) ends the run like a failed write.
void EndOnCryptoFailure() {
  EndOnFailure(platform::OwnFailure(FailureKind::kWriteFailed, "random", platform::ByteString(),
                                    recordstore::CryptoFailureReason()));
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: no core file holding the keys or the source's
  // bytes, and no file of the run in the place of a closed standard stream.
  platform::TurnOffCoreDumps();
  if (!platform::OpenClosedStandardStreams()) return 1;
  console::CommandLine command_line =
      console::ReadCommandLine(argc, platform::ProgramArguments(argc, argv),
                               console::kKeyFileOption | console::kReplaceOption);
  if (command_line.request != console::Request::kRun) {
    console::ShowCommandLineAnswer(command_line, "encrypter", kUsage);
    return command_line.request == console::Request::kWrong ? 2 : 0;
  }
  std::set_new_handler(EndOnMemoryShortage);
  recordstore::SetCryptoFailureEnd(EndOnCryptoFailure);
  console::PrintLine("Die Vernam-Verschluesselung:");
  console::PrintLine("Hier ist die Moeglichkeit gegeben grosse Dateien nach dem Block-Chiffrier");
  console::PrintLine("Verfahren zu verschluesseln.");
  console::PrintEmptyLine();
  platform::ByteString source_name = command_line.name_given
      ? command_line.name
      : console::Ask("Bitte zu verschluesselnde Datei angeben!");
  console::PrintEmptyLine();
  console::SetTextColour(console::kColourRed, console::kColourBlack);
  console::PrintLine("Log:");
  console::PrintLine("====");
  // With the key file named apart, the log shows the names the run writes.
  const platform::ByteString key_file_name = command_line.key_file_given
                                                 ? command_line.key_file
                                                 : encrypter::KeyFileName(source_name);
  if (command_line.key_file_given) {
    console::PrintLine(encrypter::ContainerName(source_name));
    console::PrintLine(key_file_name);
  }

  static encrypter::Encryption run;  // holds the primary key; kept off the stack
  run.replace = command_line.replace;
  console::PrintLine("Oeffne Dateien...");
  EndOnFailure(recordstore::StartCryptoLibrary());  // before any file is opened
  EndOnFailure(encrypter::OpenFiles(source_name, key_file_name, &run));
  console::PrintLine("Erstelle Header...");
  EndOnFailure(encrypter::WriteKeyFileHeader(&run));
  console::PrintLine("Starte Verschluesseln...");
  EndOnFailure(encrypter::EncryptBlocks(&run));
  EndOnFailure(encrypter::CommitFiles(run));
  recordstore::CloseAllChannels();  // the source is left
  console::PrintLine("Fertig.");
  console::EndProgram(0);
}
