// The calling thread's share in the signals sent to the process; for the
// platform's own threads.
#ifndef PLATFORM_THREAD_SIGNALS_H_
#define PLATFORM_THREAD_SIGNALS_H_

namespace platform {

// Leaves signals sent to the process to the thread that runs the program;
// those caused by the calling thread's own calls (a write past the file size
// limit, a fault) stay with it.
void KeepProcessSignalsAway();

}  // namespace platform

#endif  // PLATFORM_THREAD_SIGNALS_H_
