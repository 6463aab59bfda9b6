// The decrypter: asks for a container, tests the key file made with it and
// restores the file it was made from (or, with --pruefen, only checks the
// pair against its seal). The target is written to a temporary file and
// takes its name only when every byte is in place.
#include <cassert>

#include "console/command_line.h"
#include "console/console.h"
#include "console/failure_end.h"
#include "decrypter/decryption.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "recordstore/run_failure.h"

namespace {

using console::EndOnFailure;
using recordstore::FailureKind;
using recordstore::RunFailure;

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

// The line for what failed.
const char* ErrorLine(FailureKind kind) {
  switch (kind) {
    case FailureKind::kContainerUnreadable: return "Container kann nicht gelesen werden!";
    case FailureKind::kReadFailed: return "Fehler beim Lesen!";
    case FailureKind::kContainerDamaged: return "Container ist beschaedigt!";
    case FailureKind::kKeyFileInvalid: return "Ungueltige Schluesseldatei!";
    case FailureKind::kSealMismatch: return "Container und Schluesseldatei passen nicht zusammen!";
    case FailureKind::kKeyFileUnsealed: return "Schluesseldatei hat kein Siegel!";
    case FailureKind::kOutOfMemory: return "Nicht genug Speicher!";
    case FailureKind::kWriteFailed: return "Fehler beim Schreiben!";
    default: break;
  }
  assert(!"a failure the decrypter cannot have");
  return "Fehler beim Schreiben!";
}

// The keys wiped, every file of the run closed, the temporary target removed.
void CloseFiles() { decrypter::CloseFiles(&run); }

// The end of a run with --ungeprueft whose target was written although the
// seal does not vouch for it: the line for why, one cause line saying what
// was written, and status 3.
void EndUnvouched(const RunFailure& why, const platform::ByteString& target_name) {
  console::PrintLine(ErrorLine(why.kind));
  console::PrintCause("decrypter", target_name +
                                       ": ungeprueft geschrieben, nicht die versiegelten Bytes (" +
                                       recordstore::DescribeFailure(why.cause) + ")");
  console::WaitForKey();
  console::EndProgram(3);
}

// The target and the key file are named after the container: its name
// without the last four bytes. A name of four bytes or fewer leaves nothing
// and is refused; a name that does not end in ".VNZ" (in any letter case)
// is warned of on standard error, since its last four bytes go all the same.
void CheckContainerName(const platform::ByteString& name) {
  if (name.empty()) {
    EndOnFailure(recordstore::OwnFailure(FailureKind::kContainerUnreadable, "open", name,
                                         "kein Dateiname angegeben"));
  }
  if (name.size() <= 4) {
    EndOnFailure(recordstore::OwnFailure(FailureKind::kContainerUnreadable, "open", name,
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

// The command line.
console::CommandLine ReadArguments(int argc, char** argv) {
  return console::ReadCommandLine(argc, platform::ProgramArguments(argc, argv),
                                  console::kKeyFileOption | console::kTargetOption |
                                      console::kCheckOption | console::kUncheckedOption |
                                      console::kQuietOption | console::kReplaceOption);
}

// With -o -, the restored bytes go to standard output, and everything
// printed to error output from here on. Returns false (the cause printed)
// when standard output cannot be taken.
bool TakeTargetStream(const console::CommandLine& command_line) {
  if (!command_line.target_given || command_line.target != kStandardOutputName) return true;
  run.target_stream = platform::TakeStandardOutput();
  if (run.target_stream != platform::kNoFile) return true;
  console::PrintCause("decrypter",
                      recordstore::DescribeFailure(platform::CallFailure(
                          "redirect", kStandardOutputName, platform::LastSystemError())));
  return false;
}

// The container's name: the one on the command line, else the answer to
// the first of three questions (the key file and the target are always
// the derived ones, whatever is answered).
platform::ByteString AskNames(const console::CommandLine& command_line) {
  if (command_line.name_given) return command_line.name;
  platform::ByteString container_name =
      console::NameFromAnswer(console::Ask("Bitte zu entschluesselnde Datei angeben! "));
  console::Ask("Bitte die Schluesseldatei angeben! ");
  console::Ask("Bitte die Zieldatei angeben! ");
  return container_name;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: no core file holding the keys or the restored
  // bytes, and no file of the run in the place of a closed standard stream.
  platform::TurnOffCoreDumps();
  if (!platform::OpenClosedStandardStreams()) return 1;
  console::EndFailuresHere("decrypter", CloseFiles, ErrorLine);
  const console::CommandLine command_line = ReadArguments(argc, argv);
  if (command_line.request != console::Request::kRun) {
    console::ShowCommandLineAnswer(command_line, "decrypter", kUsage);
    return command_line.request == console::Request::kWrong ? 2 : 0;
  }
  if (!TakeTargetStream(command_line)) return 1;
  console::SetQuiet(command_line.quiet);
  console::PrintLine("Die Vernam-Verschluesselung:");
  console::PrintLine("Hier ist die Moeglichkeit gegeben grosse Dateien nach dem Block-Chiffrier");
  console::PrintLine("Verfahren zu entschluesseln.");
  console::PrintEmptyLine();
  const platform::ByteString container_name = AskNames(command_line);
  console::PrintEmptyLine();
  console::SetTextColour(console::kColourRed, console::kColourBlack);
  console::PrintLine("Log:");
  console::PrintLine("====");
  platform::ByteString target_name, key_file_name;
  NameFiles(command_line, container_name, &target_name, &key_file_name);
  run.check_only = command_line.check;
  run.unchecked_allowed = command_line.unchecked;
  run.replace = command_line.replace;
  EndOnFailure(
      decrypter::Decrypt(container_name, key_file_name, target_name, &run, console::PrintLine));
  if (recordstore::Failed(run.unvouched)) EndUnvouched(run.unvouched, target_name);
  if (run.keys.seal_state == decrypter::SealState::kNone) {
    console::PrintCause("decrypter", run.keys.name + ": kein Siegel, die Bytes sind ungeprueft");
  }
  console::PrintLine("Fertig.");
  console::EndProgram(0);
}
