#pragma once
// RunningProcess: a child process for end-to-end tests. start() forks and executes `path` with
// exactly the given arguments and environment in the given working directory; its standard
// output and standard error are read by two threads into buffers that the test may wait on.
// The child is killed (SIGKILL) and reaped by the destructor if it still runs.
// Not copyable; one test thread uses an object at a time (the reader threads are internal).

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace op::e2e {

struct ProcessOptions {
  std::string path{};
  std::vector<std::string> args{};         // argv[1...]
  std::vector<std::string> environment{};  // "NAME=value"; nothing else is inherited
  std::string workingDirectory = ".";
  // Signals that the child inherits as ignored (SIG_IGN survives exec); the others start with
  // the default disposition.
  std::vector<int> ignoredSignals{};
  // Standard descriptors (0, 1, 2) that the child starts with closed, as `2>&-` leaves them;
  // a closed standard output or error leaves its capture empty.
  std::vector<int> closedDescriptors{};
  // Address-space limit (RLIMIT_AS, bytes) of the child; 0: the test's own.
  uint64_t addressSpaceLimit = 0;
  // Open-descriptor limit (RLIMIT_NOFILE) of the child; 0: the test's own.
  uint64_t descriptorLimit = 0;
  // Process-and-thread limit (RLIMIT_NPROC) of the child; 0: the test's own. A child started
  // by root first becomes the unprivileged user 65534 (root is not held to the limit), so the
  // working directory and the program must be open to others.
  uint64_t threadLimit = 0;
  // The child's standard output and error as a log collector may hand them over: pipes of one
  // page set O_NONBLOCK, so that a write finding the pipe full fails with EAGAIN.
  bool nonBlockingOutput = false;
  // A file opened for writing as the child's standard output instead of the capture pipe
  // ("/dev/full": every write fails with ENOSPC); empty: the pipe.
  std::string standardOutputPath{};
  // A slow reader: the captures read at most 512 bytes at a time, pausing this long after
  // each read.
  std::chrono::milliseconds readerPause{0};
};

// How a process ended.
struct ExitStatus {
  bool exited = false;  // true: `code` holds the exit status; false: `signal` ended it
  int code = -1;
  int signal = 0;

  bool operator==(const ExitStatus&) const = default;
  static ExitStatus exitedWith(int code) { return {true, code, 0}; }
  static ExitStatus killedBy(int signal) { return {false, -1, signal}; }
};

// Everything written to one stream so far.
class StreamCapture {
 public:
  std::string text() const;
  // Waits until `done(text)` holds or `limit` passes; returns whether it held.
  bool waitFor(const std::function<bool(const std::string&)>& done,
               std::chrono::milliseconds limit) const;
  void append(const char* data, size_t size);
  void close();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string text_;
  bool closed_ = false;
};

class RunningProcess {
 public:
  // Returns nullptr (with the reason in *error) when the process cannot be started.
  static std::unique_ptr<RunningProcess> start(const ProcessOptions& options, std::string* error);
  ~RunningProcess();

  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int signal) const;

  const StreamCapture& out() const { return out_; }
  const StreamCapture& err() const { return err_; }

  // Waits up to `limit` for the process to end; on time-out it is killed and nothing returned.
  // After the end both streams are read to their end.
  std::optional<ExitStatus> wait(std::chrono::milliseconds limit);

 private:
  RunningProcess() = default;

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  StreamCapture out_;
  StreamCapture err_;
  std::thread outReader_;
  std::thread errReader_;
};

// The lines of `text`, without their line feeds; a last line without a line feed counts too.
std::vector<std::string> splitLines(const std::string& text);

}  // namespace op::e2e
