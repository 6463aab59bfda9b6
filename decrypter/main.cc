// The decrypter: asks for a container, tests the key file made with it and
// restores the file it was made from (or, with --pruefen, only checks the
// pair against its seal). The target is written to a temporary file and
// takes its name only when every byte is in place.
#include <cerrno>
#include <new>

#include "console/command_line.h"
#include "console/console.h"
#include "decrypter/decryption.h"
#include "platform/bytes.h"
#include "platform/failure.h"
#include "platform/platform.h"
#include "recordstore/crypto_library.h"

namespace {

using platform::Failure;
using platform::FailureKind;

constexpr char kUsage[] =
    "Aufruf: decrypter [OPTIONEN] [CONTAINER]\n"
    "Stellt aus CONTAINER (NAME.VNZ) und der Schluesseldatei NAME.VNS die Datei\n"
    "NAME wieder her. Ohne CONTAINER fragt das Programm nach den Namen.\n"
    "  -k, --schluessel DATEI  die Schluesseldatei DATEI statt NAME.VNS lesen\n"
    "  -o, --ziel DATEI        die Datei nach DATEI statt nach NAME schreiben\n"
    "      --pruefen           das Paar nur gegen sein Siegel pruefen, nichts schreiben\n"
    "      --ungeprueft        auch wiederherstellen, wo das Siegel nicht passt oder\n"
    "                          beschaedigt ist (Status 3)\n"
    "  -h, --help              diese Hilfe zeigen\n"
    "  -V, --version           die Version zeigen\n"
    "Status: 0 fertig (ohne Siegel meldet die Fehlerausgabe, dass nichts geprueft\n"
    "wurde), 1 Fehler, 2 falscher Aufruf, 3 mit --ungeprueft geschrieben, was das\n"
    "Siegel nicht bestaetigt.\n";

// Holds the keys; kept off the stack.
decrypter::Decryption run;

// The line for what failed; every failure this program does not name is
// one of writing.
const char* ErrorLine(FailureKind kind) {
  switch (kind) {
    case FailureKind::kContainerUnreadable: return "Container kann nicht gelesen werden!";
    case FailureKind::kReadFailed: return "Fehler beim Lesen!";
    case FailureKind::kContainerDamaged: return "Container ist beschaedigt!";
    case FailureKind::kKeyFileInvalid: return "Ungueltige Schluesseldatei!";
    case FailureKind::kSealMismatch: return "Container und Schluesseldatei passen nicht zusammen!";
    case FailureKind::kKeyFileUnsealed: return "Schluesseldatei hat kein Siegel!";
    default: break;
  }
  return "Fehler beim Schreiben!";
}

// Any failure ends the run here: the keys wiped, the temporary target
// removed, the error line in the log colour and its cause on standard error,
// a wait for a key, and status 1.
void EndOnFailure(const Failure& failure) {
  if (!platform::Failed(failure)) return;
  decrypter::CloseFiles(&run);
  console::PrintLine(ErrorLine(failure.kind));
  console::PrintCause("decrypter", platform::DescribeFailure(failure));
  console::WaitForKey();
  console::EndProgram(1);
}

// An allocation that fails ends the run like any other failure; the
// channels' buffers, given back first, make room for the line. A second
// failure on the way aborts.
void EndOnMemoryShortage() {
  std::set_new_handler(nullptr);
  decrypter::CloseFiles(&run);
  console::PrintLine("Nicht genug Speicher!");
  console::PrintCause("decrypter", platform::SystemErrorText(ENOMEM));
  console::WaitForKey();
  console::EndProgram(1);
}

// The end of a run with --ungeprueft whose target was written although the
// seal does not vouch for it: the line for why, one cause line saying what
// was written, and status 3.
void EndUnvouched(const Failure& why, const platform::ByteString& target_name) {
  console::PrintLine(ErrorLine(why.kind));
  console::PrintCause("decrypter", target_name +
                                       ": ungeprueft geschrieben, nicht die versiegelten Bytes (" +
                                       platform::DescribeFailure(why) + ")");
  console::WaitForKey();
  console::EndProgram(3);
}

// A failure inside the cryptographic library that it cannot return from (a
// failed self-test) ends the run like a failed write.
void EndOnCryptoFailure() {
  EndOnFailure(platform::OwnFailure(FailureKind::kWriteFailed, "seal", platform::ByteString(),
                                    "Fehler in der kryptographischen Bibliothek"));
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: no core file holding the keys or the restored
  // bytes, and no file of the run in the place of a closed standard stream.
  platform::TurnOffCoreDumps();
  if (!platform::OpenClosedStandardStreams()) return 1;
  std::set_new_handler(EndOnMemoryShortage);
  recordstore::SetCryptoFailureEnd(EndOnCryptoFailure);

  console::CommandLine command_line =
      console::ReadCommandLine(argc, platform::ProgramArguments(argc, argv),
                               console::kKeyFileOption | console::kTargetOption |
                                   console::kCheckOption | console::kUncheckedOption);
  if (command_line.request != console::Request::kRun) {
    console::ShowCommandLineAnswer(command_line, "decrypter", kUsage);
    return command_line.request == console::Request::kWrong ? 2 : 0;
  }

  console::PrintLine("Die Vernam-Verschluesselung:");
  console::PrintLine("Hier ist die Moeglichkeit gegeben grosse Dateien nach dem Block-Chiffrier");
  console::PrintLine("Verfahren zu entschluesseln.");
  console::PrintEmptyLine();
  platform::ByteString container_name = command_line.name;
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
  // The names the run uses: those given as options, else the derived ones.
  const platform::ByteString derived_target = decrypter::TargetName(container_name);
  const platform::ByteString target_name =
      command_line.target_given ? command_line.target : derived_target;
  console::PrintLine(target_name);
  console::PrintLine(target_name);
  const platform::ByteString key_file_name = command_line.key_file_given
                                                 ? command_line.key_file
                                                 : decrypter::KeyFileName(derived_target);
  console::PrintLine(key_file_name);
  run.check_only = command_line.check;
  run.unchecked_allowed = command_line.unchecked;

  console::PrintLine("Oeffne Dateien...");
  EndOnFailure(decrypter::OpenPair(container_name, key_file_name, &run));
  console::PrintLine("Lese Header...");
  EndOnFailure(decrypter::ReadKeys(target_name, &run));
  console::PrintLine("Starte Entschluesseln...");
  EndOnFailure(decrypter::Restore(&run));
  if (run.check_only) {
    decrypter::CloseFiles(&run);  // nothing was written
  } else {
    EndOnFailure(decrypter::Commit(&run));
  }
  if (platform::Failed(run.unvouched)) EndUnvouched(run.unvouched, target_name);
  if (run.keys.seal_state == decrypter::SealState::kNone) {
    console::PrintCause("decrypter", run.keys.name + ": kein Siegel, die Bytes sind ungeprueft");
  }
  console::PrintLine("Fertig.");
  console::EndProgram(0);
}
