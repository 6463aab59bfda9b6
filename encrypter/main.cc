// The encrypter: asks for a source file and writes its encrypted blocks to
// NAME.VNZ and the keys to NAME.VNS (or to the file named by -k), logging
// each step.
#include <cassert>

#include "console/command_line.h"
#include "console/console.h"
#include "console/failure_end.h"
#include "encrypter/encryption.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "recordstore/channels.h"
#include "recordstore/crypto_library.h"
#include "recordstore/run_failure.h"

namespace {

using console::EndOnFailure;
using recordstore::FailureKind;

constexpr char kUsage[] =
    "Aufruf: encrypter [OPTIONEN] [DATEI]\n"
    "Verschluesselt DATEI blockweise: die Bloecke nach DATEI.VNZ, die Schluessel\n"
    "nach DATEI.VNS. Ohne DATEI fragt das Programm nach dem Namen; dort gilt:\n"
    "Leerzeichen davor und dahinter zaehlen nicht, ein Paar Anfuehrungszeichen\n"
    "('...' oder \"...\") um den Namen faellt weg, \"\\ \" steht fuer ein Leerzeichen,\n"
    "ein Komma beendet die Antwort (ausser in \"...\"). DATEI - liest die\n"
    "Standardeingabe bis zu ihrem Ende (dann mit -o).\n"
    "Die Schluessel sind Zufallsbytes aus der kryptographischen Zufallsquelle\n"
    "des Systems, fuer jeden Lauf neu. Schwach bleibt das Format: der erste\n"
    "Schluessel gilt fuer jeden vollen Block (16384 Bytes); ein echtes\n"
    "One-Time-Pad ist nur eine DATEI bis 16384 Bytes, oder jede mit --einmal.\n"
    "  -o, --ziel CONTAINER\n"
    "                 den Container nach CONTAINER statt nach DATEI.VNZ schreiben\n"
    "                 (jeder Ordner); die Schluesseldatei dann daneben, mit .VNS\n"
    "                 statt .VNZ am Ende\n"
    "  -k, --schluessel SCHLUESSEL\n"
    "                 die Schluesseldatei nach SCHLUESSEL statt nach DATEI.VNS\n"
    "                 schreiben (jeder Ordner, auch ein anderes Laufwerk)\n"
    "      --ersetzen eine vorhandene Datei CONTAINER oder SCHLUESSEL ersetzen\n"
    "                 (sonst abgelehnt)\n"
    "      --einmal   ein echtes One-Time-Pad: jeder Block mit eigenen Schluessel-\n"
    "                 bytes; die Schluesseldatei wird so gross wie DATEI, gehoert\n"
    "                 getrennt verwahrt (-k) und nie zweimal benutzt; der Container\n"
    "                 allein verraet nur die Laenge\n"
    "  -q, --leise    kein Banner und kein Log; Fehler bleiben sichtbar\n"
    "  -h, --help     diese Hilfe zeigen\n"
    "  -V, --version  die Version zeigen\n"
    "Optionen auch als --ziel=CONTAINER, -oCONTAINER, -qk SCHLUESSEL; nach --\n"
    "ist alles ein Dateiname. Status: 0 fertig, 1 Fehler, 2 falscher Aufruf.\n";

// The line for what failed.
const char* ErrorLine(FailureKind kind) {
  switch (kind) {
    case FailureKind::kSourceUnreadable: return "Quelldatei kann nicht gelesen werden!";
    case FailureKind::kSourceTooLarge: return "Quelldatei ist zu gross!";
    case FailureKind::kReadFailed: return "Fehler beim Lesen!";
    case FailureKind::kOutOfMemory: return "Nicht genug Speicher!";
    case FailureKind::kWriteFailed: return "Fehler beim Schreiben!";
    default: break;
  }
  assert(!"a failure the encrypter cannot have");
  return "Fehler beim Schreiben!";
}

// Every file of the run closed; the temporary ones removed, the source left.
void CloseFiles() { recordstore::CloseAllChannels(); }

// The command line; standard input as the source without -o, and "-o -",
// are wrong calls.
console::CommandLine ReadArguments(int argc, char** argv) {
  console::CommandLine command_line = console::ReadCommandLine(
      argc, platform::ProgramArguments(argc, argv),
      console::kKeyFileOption | console::kTargetOption | console::kQuietOption |
          console::kReplaceOption | console::kOneTimeOption);
  if (command_line.request != console::Request::kRun) return command_line;
  // Standard input has no name to put the container beside; the container
  // goes in with its key file as a pair, never into a stream.
  if (command_line.name_given && command_line.name == encrypter::kStandardInputName &&
      !command_line.target_given) {
    command_line.request = console::Request::kWrong;
    command_line.problem = "die Quelle - (Standardeingabe) braucht -o/--ziel CONTAINER";
  } else if (command_line.target_given && command_line.target == "-") {
    command_line.request = console::Request::kWrong;
    command_line.problem = "der Container braucht einen Dateinamen, nicht -";
  }
  return command_line;
}

// The names the run writes: the container (-o, else beside the source) and
// the key file (-k, else beside the container). When either is named apart,
// the log shows both.
void NameOutputs(const console::CommandLine& command_line, const platform::ByteString& source_name,
                 platform::ByteString* container_name, platform::ByteString* key_file_name) {
  *container_name =
      command_line.target_given ? command_line.target : encrypter::ContainerName(source_name);
  *key_file_name = command_line.target_given ? encrypter::KeyFileNameBeside(*container_name)
                                             : encrypter::KeyFileName(source_name);
  if (command_line.key_file_given) *key_file_name = command_line.key_file;
  if (command_line.key_file_given || command_line.target_given) {
    console::PrintLine(*container_name);
    console::PrintLine(*key_file_name);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything else: no core file holding the keys or the source's
  // bytes, and no file of the run in the place of a closed standard stream.
  platform::TurnOffCoreDumps();
  if (!platform::OpenClosedStandardStreams()) return 1;
  const console::CommandLine command_line = ReadArguments(argc, argv);
  if (command_line.request != console::Request::kRun) {
    console::ShowCommandLineAnswer(command_line, "encrypter", kUsage);
    return command_line.request == console::Request::kWrong ? 2 : 0;
  }
  console::EndFailuresHere("encrypter", CloseFiles, ErrorLine);
  console::SetQuiet(command_line.quiet);
  console::PrintLine("Die Vernam-Verschluesselung:");
  console::PrintLine("Hier ist die Moeglichkeit gegeben grosse Dateien nach dem Block-Chiffrier");
  console::PrintLine("Verfahren zu verschluesseln.");
  console::PrintEmptyLine();
  platform::ByteString source_name = command_line.name_given
      ? command_line.name
      : console::NameFromAnswer(console::Ask("Bitte zu verschluesselnde Datei angeben!"));
  console::PrintEmptyLine();
  console::SetTextColour(console::kColourRed, console::kColourBlack);
  console::PrintLine("Log:");
  console::PrintLine("====");
  platform::ByteString container_name, key_file_name;
  NameOutputs(command_line, source_name, &container_name, &key_file_name);

  static encrypter::Encryption run;  // holds the primary key; kept off the stack
  run.replace = command_line.replace;
  run.one_time = command_line.one_time;
  console::PrintLine("Oeffne Dateien...");
  EndOnFailure(recordstore::StartCryptoLibrary());  // before any file is opened
  const bool source_from_input =
      command_line.name_given && command_line.name == encrypter::kStandardInputName;
  EndOnFailure(
      encrypter::OpenFiles(source_name, source_from_input, container_name, key_file_name, &run));
  console::PrintLine("Erstelle Header...");
  EndOnFailure(encrypter::WriteKeyFileHeader(&run));
  console::PrintLine("Starte Verschluesseln...");
  EndOnFailure(encrypter::EncryptBlocks(&run));
  EndOnFailure(encrypter::CommitFiles(run));
  recordstore::CloseAllChannels();  // the source is left
  console::PrintLine("Fertig.");
  console::EndProgram(0);
}
