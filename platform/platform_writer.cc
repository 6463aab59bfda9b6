// Background writes: one thread that performs one positioned write at a time
// while the caller goes on (see StartBackgroundWrite in platform.h). Written
// with the standard thread library, so the same on every system.
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/platform.h"
#include "platform/thread_signals.h"

namespace platform {

namespace {

struct Writer {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;  // the thread runs
  bool busy = false;     // a write is handed over and not finished yet
  FileHandle file = kNoFile;
  const char* data = nullptr;
  int64_t size = 0;
  int64_t offset = 0;
  int64_t stored = 0;  // what the last finished write stored
  int error = 0;       // and the writing thread's error code after it
};

// Never destroyed: the idle thread still waits on it while the process ends.
Writer& TheWriter() {
  static Writer* writer = new Writer;
  return *writer;
}

void RunWriter(Writer* writer) {
  KeepProcessSignalsAway();
  std::unique_lock<std::mutex> lock(writer->mutex);
  for (;;) {
    writer->changed.wait(lock, [writer] { return writer->busy; });
    lock.unlock();
    int64_t stored = WriteFileAt(writer->file, writer->data, writer->size, writer->offset);
    // errno is this thread's own: it goes back with the result.
    int error = stored == writer->size ? 0 : LastSystemError();
    // The disk starts on these bytes now, not at the final fsync: the file
    // reaches the disk while the rest is still being made.
    if (stored > 0) StartWriteBack(writer->file, writer->offset, stored);
    lock.lock();
    writer->stored = stored;
    writer->error = error;
    writer->busy = false;
    writer->changed.notify_all();
  }
}

}  // namespace

void StartBackgroundWrite(FileHandle file, const char* data, int64_t size, int64_t offset) {
  Writer& writer = TheWriter();
  // Only the caller's thread starts the writer, and not under the lock: an
  // allocation that fails on the way may end the program, which waits for
  // the writer first.
  if (!writer.started) {
    try {
      std::thread(RunWriter, &writer).detach();
      writer.started = true;
    } catch (const std::system_error&) {
    }
  }
  std::unique_lock<std::mutex> lock(writer.mutex);
  writer.changed.wait(lock, [&writer] { return !writer.busy; });
  if (!writer.started) {
    // No thread to be had: the write is made here and now.
    writer.stored = WriteFileAt(file, data, size, offset);
    writer.error = writer.stored == size ? 0 : LastSystemError();
    return;
  }
  writer.file = file;
  writer.data = data;
  writer.size = size;
  writer.offset = offset;
  writer.busy = true;
  writer.changed.notify_all();
}

int64_t FinishBackgroundWrite(int* system_error) {
  Writer& writer = TheWriter();
  std::unique_lock<std::mutex> lock(writer.mutex);
  writer.changed.wait(lock, [&writer] { return !writer.busy; });
  *system_error = writer.error;
  return writer.stored;
}

}  // namespace platform
