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
#include "recordstore/commit_journal.h"
#include "recordstore/crypto_library.h"

namespace {

using platform::Failure;
using platform::FailureKind;

constexpr char kUsage[] =
    "Aufruf: decrypter [OPTIONEN] [CONTAINER]\n"
    "Stellt aus CONTAINER (NAME.VNZ) und der Schluesseldatei NAME.VNS die Datei\n"
    "NAME wieder her. Ohne CONTAINER fragt das Programm nach den Namen; dort gilt:\n"
    "Leerzeichen davor und dahinter zaehlen nicht, ein Paar Anfuehrungszeichen\n"
    "('...' oder \"...\") um den Namen faellt weg, \"\\ \" steht fuer ein Leerzeichen,\n"
    "ein Komma beendet die Antwort (ausser in \"...\").\n"
    "  -k, --schluessel DATEI  die Schluesseldatei DATEI statt NAME.VNS lesen\n"
    "  -o, --ziel DATEI        die Datei nach DATEI statt nach NAME schreiben;\n"
    "                          -o - schreibt sie zur Standardausgabe, erst nachdem\n"
    "                          das Siegel geprueft ist (zwei Durchgaenge ueber den\n"
    "                          Container); das Log geht dann zur Fehlerausgabe\n"
    "      --pruefen           das Paar nur gegen sein Siegel pruefen, nichts schreiben\n"
    "      --ungeprueft        auch wiederherstellen, wo das Siegel nicht passt oder\n"
    "                          beschaedigt ist (Status 3)\n"
    "      --ersetzen          eine vorhandene Datei mit anderem Inhalt ersetzen\n"
    "                          (sonst nur eine mit genau denselben Bytes)\n"
    "  -q, --leise             kein Banner und kein Log; Fehler bleiben sichtbar\n"
    "  -h, --help              diese Hilfe zeigen\n"
    "  -V, --version           die Version zeigen\n"
    "Optionen auch als --ziel=DATEI, -oDATEI, -qk DATEI; nach -- ist alles ein\n"
    "Dateiname. Status: 0 fertig (ohne Siegel meldet die Fehlerausgabe, dass\n"
    "nichts geprueft wurde), 1 Fehler, 2 falscher Aufruf, 3 mit --ungeprueft\n"
    "geschrieben, was das Siegel nicht bestaetigt.\n";

// The target name that stands for standard output.
constexpr char kStandardOutputName[] = "-";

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
  console::SetQuiet(false);
  decrypter::CloseFiles(&run);
  console::PrintLine(ErrorLine(failure.kind));
  console::PrintCause("decrypter", platform::DescribeFailure(failure));
  for (size_t i = 0; i < recordstore::KeptOldFileCount(); ++i) {
    console::PrintCause("decrypter", recordstore::KeptOldFileCause(i));
  }
  console::WaitForKey();
  console::EndProgram(1);
}

// An allocation that fails ends the run like any other failure; the
// channels' buffers, given back first, make room for the line. A second
// failure on the way aborts.
void EndOnMemoryShortage() {
  std::set_new_handler(nullptr);
  console::SetQuiet(false);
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
                                    recordstore::CryptoFailureReason()));
}

// The target and the key file are named after the container: its name
// without the last four bytes. A name of four bytes or fewer leaves nothing
// and is refused; a name that does not end in ".VNZ" (in any letter case)
// is warned of on standard error, since its last four bytes go all the same.
void CheckContainerName(const platform::ByteString& name) {
  if (name.empty()) {
    EndOnFailure(platform::OwnFailure(FailureKind::kContainerUnreadable, "open", name,
                                      "kein Dateiname angegeben"));
  }
  if (name.size() <= 4) {
    EndOnFailure(platform::OwnFailure(FailureKind::kContainerUnreadable, "open", name,
                                      "Name zu kurz, erwartet wird NAME.VNZ"));
  }
  platform::ByteString suffix = name.substr(name.size() - 4);
  for (char& byte : suffix) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  if (suffix == ".VNZ") return;
  console::PrintCause("decrypter", "Warnung: " + name +
                                       " endet nicht auf .VNZ (erwartet wird NAME.VNZ); "
                                       "ohne die letzten vier Bytes bleibt " +
                                       decrypter::TargetName(name));
}

// The names the run uses: those given as options, else the ones derived from
// the container's name (see CheckContainerName). The log shows them.
void NameFiles(const console::CommandLine& command_line,
               const platform::ByteString& container_name, platform::ByteString* target_name,
               platform::ByteString* key_file_name) {
  if (!command_line.target_given || !command_line.key_file_given) {
    CheckContainerName(container_name);
  }
  const platform::ByteString derived_target = decrypter::TargetName(container_name);
  *target_name = command_line.target_given ? command_line.target : derived_target;
  console::PrintLine(*target_name);
  console::PrintLine(*target_name);
  *key_file_name = command_line.key_file_given ? command_line.key_file
                                               : decrypter::KeyFileName(derived_target);
  console::PrintLine(*key_file_name);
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
                                   console::kCheckOption | console::kUncheckedOption |
                                   console::kQuietOption | console::kReplaceOption);
  if (command_line.request != console::Request::kRun) {
    console::ShowCommandLineAnswer(command_line, "decrypter", kUsage);
    return command_line.request == console::Request::kWrong ? 2 : 0;
  }

  // Restored bytes to standard output: everything printed goes to error
  // output from here on.
  if (command_line.target_given && command_line.target == kStandardOutputName &&
      (run.target_stream = platform::TakeStandardOutput()) == platform::kNoFile) {
    const int error = platform::LastSystemError();
    console::PrintCause("decrypter", "-: " + platform::SystemErrorText(error));
    return 1;
  }
  console::SetQuiet(command_line.quiet);
  console::PrintLine("Die Vernam-Verschluesselung:");
  console::PrintLine("Hier ist die Moeglichkeit gegeben grosse Dateien nach dem Block-Chiffrier");
  console::PrintLine("Verfahren zu entschluesseln.");
  console::PrintEmptyLine();
  platform::ByteString container_name = command_line.name;
  if (!command_line.name_given) {
    container_name =
        console::NameFromAnswer(console::Ask("Bitte zu entschluesselnde Datei angeben! "));
    // Asked for, but the key file and the target are always the derived ones.
    console::Ask("Bitte die Schluesseldatei angeben! ");
    console::Ask("Bitte die Zieldatei angeben! ");
  }
  console::PrintEmptyLine();
  console::SetTextColour(console::kColourRed, console::kColourBlack);
  console::PrintLine("Log:");
  console::PrintLine("====");
  platform::ByteString target_name, key_file_name;
  NameFiles(command_line, container_name, &target_name, &key_file_name);
  run.check_only = command_line.check;
  run.unchecked_allowed = command_line.unchecked;
  run.replace = command_line.replace;

  console::PrintLine("Oeffne Dateien...");
  EndOnFailure(recordstore::StartCryptoLibrary());  // before any file is opened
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
