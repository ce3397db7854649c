/*
 * Runs a child process whose output streams go through pipes into two reader threads, each filling
 * one StreamCapture that the caller can read or wait on. Between fork and exec the child sets up
 * its signals, descriptors, limits and user in a fixed order. A failure there shows up as exit
 * status 125, 126 or 127, not as an error from start(). Whether the child has been reaped is held
 * in status_, which wait(), signal() and the destructor consult before using the pid.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace op::e2e {
namespace {

// Owns `fd` and closes it at the end. A read error other than EINTR counts as end of stream, and
// closing the capture wakes its waiters.
void readAll(int fd, StreamCapture* capture, std::chrono::milliseconds pause) {
  char buffer[4096];
  const size_t chunk = pause.count() > 0 ? 512 : sizeof buffer;
  for (;;) {
    ssize_t n = ::read(fd, buffer, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    capture->append(buffer, static_cast<size_t>(n));
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  ::close(fd);
  capture->close();
}

}  // namespace

std::string StreamCapture::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

bool StreamCapture::waitFor(const std::function<bool(const std::string&)>& done,
                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // `done` runs with the mutex held, so it must not call text() on the same capture. A closed
  // stream ends the wait early; the second call of `done` then tells a match from a mere end.
  return changed_.wait_for(lock, limit, [&] { return done(text_) || closed_; }) && done(text_);
}

void StreamCapture::append(const char* data, size_t size) {
  {
    std::lock_guard lock(mutex_);
    text_.append(data, size);
  }
  changed_.notify_all();
}

void StreamCapture::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::unique_ptr<RunningProcess> RunningProcess::start(const ProcessOptions& options,
                                                      std::string* error) {
  // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
  std::vector<char*> argv;
  // The pointers borrow from `options`; the child sees its own copy of that memory after fork.
  argv.push_back(const_cast<char*>(options.path.c_str()));
  for (const auto& arg : options.args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& var : options.environment)
    envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program, while the dup2 copies below
  // lose the flag. A stray write end would keep the reader from seeing the end of the stream.
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return nullptr;
  }
  const char* cwd = options.workingDirectory.c_str();
  const char* outPath =
      options.standardOutputPath.empty() ? nullptr : options.standardOutputPath.c_str();

  pid_t pid = fork();
  if (pid < 0) {
    *error = std::string("fork: ") + std::strerror(errno);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      ::close(fd);
    return nullptr;
  }
  if (pid == 0) {
    // The child starts with default dispositions (but for the chosen ignored ones) and nothing
    // blocked, as from a shell.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    for (int ignored : options.ignoredSignals)
      ::signal(ignored, SIG_IGN);
    int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    dup2(outPipe[1], STDOUT_FILENO);
    if (outPath != nullptr) {
      int out = ::open(outPath, O_WRONLY | O_CLOEXEC);
      if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(125);
    }
    dup2(errPipe[1], STDERR_FILENO);
    // Closing comes after the dup2 calls, which would otherwise open these descriptors again.
    for (int closed : options.closedDescriptors)
      ::close(closed);
    if (options.addressSpaceLimit != 0) {
      const rlimit limit{options.addressSpaceLimit, options.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    }
    if (options.descriptorLimit != 0) {
      const rlimit limit{options.descriptorLimit, options.descriptorLimit};
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
    }
    // The mode change fails on a closed descriptor, so closing 1 or 2 as well ends the child with
    // 125.
    if (options.nonBlockingOutput) {
      for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        fcntl(fd, F_SETPIPE_SZ, 4096);
        if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) _exit(125);
      }
    }
    if (options.threadLimit != 0) {
      constexpr uid_t kNobody = 65534;
      // Groups go before the user: after setuid the process has no right left to change them.
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
        _exit(125);
      }
      const rlimit limit{options.threadLimit, options.threadLimit};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(125);
    }
    if (chdir(cwd) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);

  std::unique_ptr<RunningProcess> process(new RunningProcess());
  process->pid_ = pid;
  // The threads keep pointers into the object, so it must stay at its address until they are
  // joined.
  process->outReader_ = std::thread(readAll, outPipe[0], &process->out_, options.readerPause);
  process->errReader_ = std::thread(readAll, errPipe[0], &process->err_, options.readerPause);
  return process;
}

RunningProcess::~RunningProcess() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int raw;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
}

void RunningProcess::signal(int signal) const {
  // Once reaped, the pid may belong to another process.
  if (!status_) ::kill(pid_, signal);
}

std::optional<ExitStatus> RunningProcess::wait(std::chrono::milliseconds limit) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? ExitStatus::exitedWith(WEXITSTATUS(raw))
                               : ExitStatus::killedBy(WTERMSIG(raw));
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
      }
      // The status is kept although this call returns nothing, so a later wait() returns it at
      // once.
      status_ = ExitStatus::killedBy(SIGKILL);
      if (outReader_.joinable()) outReader_.join();
      if (errReader_.joinable()) errReader_.join();
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The streams end when the child (and anything that inherited them) closed them.
  if (outReader_.joinable()) outReader_.join();
  if (errReader_.joinable()) errReader_.join();
  return status_;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\n\nb" gives "a", "" and "b"; "a\n" gives just "a"; an empty text gives no lines.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace op::e2e
