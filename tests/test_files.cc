/*
 * Runs built programs for tests, either with piped standard streams or on a new pseudo-terminal.
 * RunProgram forks, shapes the child (streams, folder, signals, limits, user), then Pump feeds the
 * input and drains both outputs before wait4 collects the status and peak memory. StartOnTerminal
 * holds the child at a gate pipe until the parent has saved the terminal's modes and typed ahead.
 * ReadSome, ReadUntil and TypeKeys then work on the session's master side, and FinishTerminal
 * waits, drains and closes it. CopyForAnyUser keeps its folder and copies in statics shared by
 * every call of both runners.
 */
#include "test_files.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

// Read in the parent to build the child's environment for execve; the entries of
// options.environment follow the inherited ones.
extern char** environ;

namespace testing_files {

int FileMode(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  // Keeps the permission, setuid, setgid and sticky bits only: a regular file of mode 0100755
  // gives 0755.
  return static_cast<int>(st.st_mode & 07777);
}

// In a child before exec: every signal at its default handling and none
// blocked, whatever this process does with them (it ignores SIGPIPE).
static void DefaultSignals() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    // Starts at 1 because 0 is no signal; SIGKILL and SIGSTOP are skipped since their handling
    // cannot be changed. Ignored signals would stay ignored across exec.
    if (signal_number != SIGKILL && signal_number != SIGSTOP) signal(signal_number, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  // Exec keeps the signal mask, so it is emptied here.
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Reads everything from two descriptors while feeding `input` to a third.
// Standard output is closed early once it holds `close_at` (when not empty).
static void Pump(int in_fd, const std::string& input, int out_fd, int err_fd,
                 const std::string& close_at, std::string* output, std::string* error) {
  size_t written = 0;
  // With no input the child sees end of file at its first read instead of waiting.
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  char buffer[65536];
  // Ends once both outputs are closed; an input still open then is closed after the loop.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    // A failed poll, such as one interrupted by a signal, is retried; -1 waits without limit.
    if (poll(fds, count, -1) < 0) continue;
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t n = write(in_fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        // A write error (EPIPE when the child quit reading, since SIGPIPE is ignored) or a
        // complete write closes the input end.
        if (n < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == out_fd ? output : error)->append(buffer, static_cast<size_t>(n));
      }
      // A read of 0 is end of file. The whole output is searched each time, so `close_at` is found
      // even when it came across two reads.
      if (n <= 0 || (fds[i].fd == out_fd && !close_at.empty() &&
                     output->find(close_at) != std::string::npos)) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
}

// A copy of `program` that every user can run, in a folder of mode 0755
// under $TMPDIR (or /tmp), made once per program and removed at exit: the
// build tree may lie where another user cannot reach it (a home folder of
// mode 0700).
static std::string CopyForAnyUser(const std::string& program) {
  static TempFolder shared;
  static std::map<std::string, std::string> copies;
  std::string& copy = copies[program];
  if (!copy.empty()) return copy;
  // The count already includes this program's entry, so the first copy of "/build/tool" is
  // "1-tool"; the number keeps two programs of the same base name apart.
  copy = shared.Path(std::to_string(copies.size()) + "-" + program.substr(program.rfind('/') + 1));
  WriteFile(copy, ReadFile(program));
  // The folder needs search permission and the copy read and execute permission for other users.
  if (chmod(shared.path.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
    throw std::runtime_error("cannot make " + copy + " usable by every user");
  }
  return copy;
}

RunResult RunProgram(const std::string& given_program, const std::string& input,
                     const RunOptions& options) {
  const std::string program = options.user >= 0 ? CopyForAnyUser(given_program) : given_program;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // O_CLOEXEC drops the pipes' own descriptors at exec, while the dup2 copies on 0, 1 and 2 do not
  // carry the flag and survive.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  for (const std::string& entry : options.environment) environment.push_back(entry);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Done after the dup2 calls, so closed_streams {1} leaves standard output closed despite its
    // pipe.
    for (int stream : options.closed_streams) close(stream);
    // Exit statuses 126 (folder), 125 (identity) and 127 (exec) tell the caller which setup step
    // failed.
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    DefaultSignals();
    struct rlimit limit;
    if (options.file_size_limit >= 0) {
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit >= 0) {
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.address_space_limit);
      setrlimit(RLIMIT_AS, &limit);
    }
    // Core files are always off for these runs.
    limit.rlim_cur = limit.rlim_max = 0;
    setrlimit(RLIMIT_CORE, &limit);
    if (options.user >= 0) {
      gid_t id = static_cast<gid_t>(options.user);
      // Groups are dropped before the user id, since after setresuid the process may no longer
      // change them.
      if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 ||
          setresuid(static_cast<uid_t>(id), static_cast<uid_t>(id), static_cast<uid_t>(id)) != 0) {
        _exit(125);
      }
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : options.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execve(program.c_str(), argv.data(), envp.data());
    std::string message = "cannot start " + program + ": " + strerror(errno) + "\n";
    if (write(2, message.data(), message.size()) < 0) _exit(127);
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Called after the parent closed the child's ends and before any input is written.
  if (options.started) options.started(pid);
  // A child that exits without reading its input must not kill us.
  signal(SIGPIPE, SIG_IGN);
  RunResult result;
  Pump(in_pipe[1], input, out_pipe[0], err_pipe[0], options.close_output_at, &result.output,
       &result.error);
  int status = 0;
  struct rusage usage;
  // Retried until wait4 succeeds, for example after an interrupting signal.
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  result.peak_rss_kib = usage.ru_maxrss;
  // A signalled child leaves exit_status at -1; an exited one leaves signal at 0.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // 2 s and 345678901 ns give 2345 ms.
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool StartOnTerminal(const std::string& given_program, const TerminalOptions& options,
                     TerminalSession* session) {
  const std::string program = options.user >= 0 ? CopyForAnyUser(given_program) : given_program;
  // The child waits at this gate until the modes are noted and the typed-ahead
  // input is in place.
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return false;
  winsize size = {options.rows, options.columns, 0, 0};
  // options.modes nullptr gives the default modes; forkpty gives the child the terminal as its
  // standard streams.
  session->pid = forkpty(&session->master, nullptr, options.modes, &size);
  if (session->pid == 0) {
    close(gate[1]);
    char go;
    // If the parent closes the gate without writing, read returns 0 and the child ends with 125
    // rather than running unprepared.
    if (read(gate[0], &go, 1) != 1) _exit(125);
    if (!options.folder.empty() && chdir(options.folder.c_str()) != 0) _exit(126);
    for (const std::string& entry : options.environment) {
      size_t equals = entry.find('=');
      // An entry without '=' sets the variable to the empty string.
      setenv(entry.substr(0, equals).c_str(),
             equals == std::string::npos ? "" : entry.c_str() + equals + 1, 1);
    }
    DefaultSignals();
    struct rlimit core = {0, 0};
    if (options.core_files) core.rlim_cur = core.rlim_max = RLIM_INFINITY;
    setrlimit(RLIMIT_CORE, &core);
    if (!options.output_file.empty()) {
      int file = open(options.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Exit status 124 marks an output file that could not be opened.
      if (file < 0 || dup2(file, 1) != 1) _exit(124);
      close(file);
    }
    if (options.user >= 0) {
      gid_t id = static_cast<gid_t>(options.user);
      if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 ||
          setresuid(static_cast<uid_t>(id), static_cast<uid_t>(id), static_cast<uid_t>(id)) != 0) {
        _exit(125);
      }
    }
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : options.arguments) {
      argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    // execv passes the child's own environment, which the setenv calls above changed.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(gate[0]);
  // The modes are read and the keys written while the child still waits at the gate, so
  // modes_before precede the program and the keys are already queued when it starts. A failed
  // forkpty (pid -1) short-circuits to false.
  bool ready = session->pid > 0 && tcgetattr(session->master, &session->modes_before) == 0 &&
               TypeKeys(session, options.typed_ahead) && write(gate[1], "g", 1) == 1;
  close(gate[1]);
  return ready;
}

int ReadSome(TerminalSession* session, int64_t timeout_ms) {
  pollfd ready = {session->master, POLLIN, 0};
  // A negative timeout becomes 0, an immediate check.
  int polled = poll(&ready, 1, static_cast<int>(std::max<int64_t>(timeout_ms, 0)));
  if (polled < 0) return errno == EINTR ? 0 : -1;
  if (polled == 0) return 0;
  char buffer[65536];
  ssize_t count = read(session->master, buffer, sizeof buffer);
  if (count < 0 && errno == EINTR) return 0;
  // A read of 0 counts as closed too.
  if (count <= 0) return -1;  // EIO once the program's side is closed
  session->output.append(buffer, static_cast<size_t>(count));
  return static_cast<int>(count);
}

bool ReadUntil(TerminalSession* session, const std::string& text, int64_t timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  // Searches the output from its start, so text that came before this call counts at once.
  while (session->output.find(text) == std::string::npos) {
    int64_t left = deadline - NowMs();
    if (left <= 0 || ReadSome(session, left) < 0) return false;
  }
  return true;
}

bool TypeKeys(TerminalSession* session, const std::string& keys) {
  size_t written = 0;
  while (written < keys.size()) {
    // Loops over partial writes; an interrupted write is retried.
    ssize_t count = write(session->master, keys.data() + written, keys.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<size_t>(count);
  }
  return true;
}

RunResult FinishTerminal(TerminalSession* session, int64_t timeout_ms) {
  int64_t deadline = NowMs() + timeout_ms;
  int status = -1;  // neither exited nor signalled
  // WNOHANG returns 0 while the program runs; its end or a wait error leaves the loop.
  while (waitpid(session->pid, &status, WNOHANG) == 0) {
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      kill(session->pid, SIGKILL);
      waitpid(session->pid, &status, 0);
      break;
    }
    // Waits for output a little at a time, and a millisecond once there is none to come.
    if (ReadSome(session, std::min<int64_t>(left, 10)) < 0) poll(nullptr, 0, 1);
  }
  // Collects what was still buffered once the program ended.
  while (ReadSome(session, 0) > 0) {
  }
  if (tcgetattr(session->master, &session->modes_after) != 0) {
    memset(&session->modes_after, 0, sizeof session->modes_after);
  }
  close(session->master);
  session->master = -1;
  RunResult result;
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.output = session->output;
  return result;
}

bool SameModes(const termios& a, const termios& b) {
  // Speeds and other termios fields are not compared.
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

}  // namespace testing_files
