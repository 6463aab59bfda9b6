// The thin layer of operating-system calls under the record files and the
// console: files, the background writer, the process's start, the clock and
// the clean-up on a fatal signal here, the terminal in terminal.h; bytes.h
// the byte strings they pass. These three headers are the whole contract of
// a port: a port implements their declarations again, and nothing above them
// calls the operating system.
#ifndef PLATFORM_PLATFORM_H_
#define PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

#include "platform/bytes.h"

namespace platform {

// ---- Files. A handle is -1 when invalid (a descriptor or a system handle).
// Names are bytes; where the system names files in UTF-16 they must be UTF-8.
// Permission bits are POSIX ones; where the system has none, a mode without
// group and other bits gives a file that only its owner can open, any other
// mode the folder's inherited access, and the umask is empty.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

enum class FileAccess {
  kReadWriteExisting,   // existing file, read and write, not shortened
  kReadWriteNew,        // new empty file, fails when the name exists
  kReadOnly,            // existing file, read only
  kWriteTruncate,       // created or cut to zero length, write only
};

// Returns the handle, or kNoFile. New files get `mode` less the umask.
FileHandle OpenFile(const ByteString& name, FileAccess access, int mode = 0666);
// Creates a new file in the folder of `final_name` with the permission bits
// `mode` exactly: an unnamed one where the file system allows (nothing is
// left of it when the process dies, however), else a hidden named one
// created exclusively and held (see RemoveLeftTemporaryNames) until it is
// closed. Stores the name in *temporary_name, empty for an unnamed file.
// Returns the handle (read and write), or kNoFile (also when a named one
// cannot be locked: never an unheld one).
FileHandle CreateTemporaryFile(const ByteString& final_name, int mode,
                               ByteString* temporary_name);
// Gives an unnamed file from CreateTemporaryFile a fresh hidden name beside
// `final_name` and stores it in *temporary_name. Returns false when it
// cannot be linked (nothing is named then).
bool NameTemporaryFile(FileHandle file, const ByteString& final_name,
                       ByteString* temporary_name);
// Links the existing file `name` to a fresh hidden name beside it and stores
// that in *link_name. Returns false when no link can be made.
bool LinkToFreshName(const ByteString& name, ByteString* link_name);
// Renames the existing file `name` to a fresh hidden name beside it and
// stores that in *new_name. Returns false when it cannot (nothing changed).
bool MoveToFreshName(const ByteString& name, ByteString* new_name);
// True when `name` is free or a file that a rename by this process may
// replace: a regular file (no link, folder, device, pipe or socket), and not
// another user's file in a sticky folder that is not ours either.
bool CanReplace(const ByteString& name);
// What stands at a name, links not followed.
enum class EntryKind {
  kNothing,
  kRegularFile,
  kSymbolicLink,
  kFolder,
  kDevice,
  kPipe,
  kSocket,
  kOther,
};
// Returns true with *kind set (kNothing when the name is free or empty);
// false when it cannot be told (the cause in LastSystemError()).
bool ReadEntryKind(const ByteString& name, EntryKind* kind);
// The identity (device and inode; on Windows the volume's serial number and
// the file index) of the file at `name`, links not followed, without opening
// it for reading. Returns false when nothing can be looked at there.
bool ReadEntryIdentity(const ByteString& name, uint64_t* device, uint64_t* inode);
// `name` as a path from the root (a relative name joined to the current
// folder), so that another run started elsewhere finds the same file.
// Returns false when the current folder cannot be read.
bool AbsoluteName(const ByteString& name, ByteString* absolute);
// True when `name` exists (as any kind of entry).
bool NameExists(const ByteString& name);
// True for a byte that ends a folder's name in a path: '/' (on Windows '\\'
// too).
bool IsPathSeparator(char byte);
// The folder part of `name`: up to and with its last separator; empty for a
// name without one (a name in the current folder).
ByteString FolderOf(const ByteString& name);
// The offset of a stream (a pipe, a terminal, standard input or output):
// reads and writes at kStreamOffset go on where the last one ended.
constexpr int64_t kStreamOffset = -1;
// Reads up to `size` bytes at `offset`, looping until done or the end.
// Returns the bytes read (fewer only at the end), or -1 on an error.
int64_t ReadFileAt(FileHandle file, char* data, int64_t size, int64_t offset);
// Writes `size` bytes at `offset`, looping on short writes. Returns the bytes
// stored: `size` when done, fewer on a failure.
int64_t WriteFileAt(FileHandle file, const char* data, int64_t size, int64_t offset);
// Starts WriteFileAt in the background and returns at once; the caller must
// leave the `size` bytes at `data` untouched until FinishBackgroundWrite. One
// such write at a time: a second waits for the first to finish.
void StartBackgroundWrite(FileHandle file, const char* data, int64_t size, int64_t offset);
// Waits for the background write started last. Returns what WriteFileAt
// returned for it, and stores the writing thread's LastSystemError() after
// it in *system_error (0 when it stored every byte).
int64_t FinishBackgroundWrite(int* system_error);
// The file's size, or -1 (also for a folder).
int64_t FileSize(FileHandle file);
// What shows that a file changed: its size, modification and change time,
// and its identity (device and inode; on Windows the volume's serial number
// and the file index).
struct FileStamp {
  int64_t size = -1;
  int64_t modified_ns = 0;
  int64_t changed_ns = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
};
// Returns true with *stamp set; false when it cannot be read (the cause in
// LastSystemError()).
bool ReadFileStamp(FileHandle file, FileStamp* stamp);
// True for a regular file.
bool IsRegularFile(FileHandle file);
// The permission bits (rwx for owner, group and others) of `name` when it is
// a regular file of the caller's own with no other name (one link), links
// not followed; -1 for anything else (no entry, a link, a folder, another
// user's file, a file with a second name, an error).
int OwnFilePermissions(const ByteString& name);
// The permission bits a newly created file gets from `mode`: `mode` less the
// process's umask.
int NewFileMode(int mode);
// Asks the system to start writing `size` bytes at `offset` to the disk now,
// without waiting for it; nothing where the system offers no such call.
void StartWriteBack(FileHandle file, int64_t offset, int64_t size);
// Each returns true on success.
bool SyncFile(FileHandle file);
bool CloseFile(FileHandle file);
bool RenameFile(const ByteString& from, const ByteString& to);
bool RemoveFile(const ByteString& name);
// Which folder holds `name`: its device and inode (on Windows the volume's
// serial number and the folder's file index). Two names in one folder give
// the same identity, whatever paths lead there.
struct FolderIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};
// Returns true with *identity set; false when the folder cannot be reached.
bool ReadFolderIdentity(const ByteString& name, FolderIdentity* identity);
// True when `first` and `second` name the same entry of the same folder
// (reached by any paths), so that a rename to one replaces the other; false
// when not, or when a folder cannot be reached.
bool SameEntry(const ByteString& first, const ByteString& second);
// Syncs the folder that holds `name`. A folder that cannot be opened for
// reading is left unsynced and counts as done; false when its fsync fails.
bool SyncFolderOf(const ByteString& name);
// Swaps the files that `first` and `second` name, in one step.
enum class Exchange { kDone, kUnsupported, kFailed };
// Returns kDone; kUnsupported when the system or file system cannot do it
// (nothing changed); kFailed on any other failure (nothing changed).
Exchange ExchangeFiles(const ByteString& first, const ByteString& second);
// Removes the hidden names beside `final_name` that CreateTemporaryFile,
// NameTemporaryFile and LinkToFreshName make for it, except those in
// `keep` and those a live process still holds (a named temporary file is
// held by its writer until it is closed). Only for a caller that holds the
// folder's exclusive lock: the other names are then left by runs that
// ended without their clean-up.
void RemoveLeftTemporaryNames(const ByteString& final_name, const ByteString* keep,
                              size_t keep_count);

// ---- Errors.
// The error code of the last failed system call on this thread (errno; on
// Windows GetLastError()), to be taken right after the call that failed.
int LastSystemError();
// The system's words for an error code from LastSystemError, in the user's
// language where the system has one; a number for an unknown code.
ByteString SystemErrorText(int system_error);
// The system's error code for memory that cannot be had (ENOMEM; on Windows
// ERROR_NOT_ENOUGH_MEMORY), for SystemErrorText.
extern const int kOutOfMemoryError;

// ---- The lock of a folder, shared or exclusive: flock on its descriptor
// (on Windows named mutexes of its identity). Both programs take it, so
// that the files of a folder change only under the exclusive one.
// How long a lock is waited for before the wait counts as failed.
constexpr int kFolderLockWaitMs = 10000;
// Waits up to kFolderLockWaitMs; the fatal signals act meanwhile. Returns
// true with *lock the handle that holds it; false with nothing held and
// LastSystemError() 0 when the wait ran out, else the error that kept the
// lock from being taken (the folder cannot be opened for reading, the file
// system has no such locks): nobody goes on unlocked.
bool LockFolderOf(const ByteString& name, bool exclusive, FileHandle* lock);
// Gives the lock back; nothing for kNoFile.
void UnlockFolder(FileHandle lock);

// ---- The process, first thing in `main`.
// Opens each standard stream (0, 1, 2) that is closed on the null device, so
// that no file the run opens takes its number and receives the log. Returns
// true; false when one is closed and cannot be opened so. Where files never
// take the standard streams' places (Windows: their handles are apart), it
// does nothing and returns true.
bool OpenClosedStandardStreams();
// No core file of the process, which holds keys and plaintext: the core size
// limit 0 for good, and the process not dumpable (also not readable through
// /proc or ptrace by other processes of its user). Nothing where the system
// writes no core file of its own (Windows: crash reports follow the
// system's settings).
void TurnOffCoreDumps();
// Standard input for reading data from, as a handle of its own that the
// caller closes. Returns kNoFile on a failure.
FileHandle TakeStandardInput();
// Standard output for writing data to, as a handle of its own that the
// caller closes; from then on standard output is error output, so that
// whatever else the program prints stays out of the data. Call before
// anything is printed. Returns kNoFile on a failure (nothing changed).
FileHandle TakeStandardOutput();

// ---- The command line.
// The program's arguments as `main` got them, in UTF-8: `argv` itself where
// arguments are bytes already; on Windows, whose `argv` is in the ANSI code
// page, the UTF-16 command line converted (kept until the process ends).
const char* const* ProgramArguments(int argc, char** argv);

// ---- A library's step that may abort the process.
// Runs `step` and returns what it returns; when the step calls abort() on
// this thread, the process goes on and false is returned instead (what the
// step had begun stays as abort() left it).
bool RunWithoutAbort(bool (*step)());

// ---- Memory.
// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps,
// for keys and seals that must not outlive their use.
void WipeBytes(void* data, size_t size);

// ---- Clock.
// Milliseconds since an arbitrary fixed point, wrapping at 2^32.
uint32_t MillisecondTicks();

// ---- Signals (on Windows: Ctrl+C, Ctrl+Break and the closing of the console
// window, all fatal; a broken pipe there is a failed write already, and the
// end is that of the system's default handling, STATUS_CONTROL_C_EXIT).
// A broken pipe and a file-size limit are ignored: the write fails instead
// and the run handles it. Every other signal whose default is
// to end the process (interrupt, terminate, hang-up, quit, alarms, user
// signals, faults of the program itself, ...) is fatal: its handler removes
// the registered temporary files, calls the terminal restorer, then ends the
// process by the signal's default handling.
// Installs the handlers once (the console does so on its first use); a fatal
// signal ignored by whoever started us stays ignored, one with a handler
// already (a sanitizer's) keeps it. Safe to call more than once. Until then
// the signals keep their handling, and temporary files registered are not
// removed on a signal.
void InstallInterruptHandlers();
// Holds the fatal signals back until ReleaseFatalSignals: one that comes
// meanwhile acts then. Not nested.
void HoldFatalSignals();
void ReleaseFatalSignals();
// Registers a file to remove on such an end (up to 8 at once).
void RegisterTemporaryFile(const ByteString& name);
void UnregisterTemporaryFile(const ByteString& name);
// Sets the function (async-signal-safe) that puts the terminal back.
void SetTerminalRestorer(void (*restore)());

}  // namespace platform

#endif  // PLATFORM_PLATFORM_H_
