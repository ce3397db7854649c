#include "app/logger.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace op {

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

Logger::Logger()
    : Logger([](std::string_view line) { writeAll(STDERR_FILENO, line); },
             [] { return std::chrono::system_clock::now(); }) {}

Logger::Logger(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

std::string Logger::timestamp(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  // to_time_t may round; the prefix shows the second the call fell in, so truncate instead.
  if (std::chrono::system_clock::from_time_t(seconds) > when) --seconds;
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  size_t n = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buffer, n);
}

void Logger::log(std::string_view message) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  line_ = timestamp(now);
  line_.append(message);
  if (line_.back() != '\n') line_.push_back('\n');
  sink_(line_);
}

}  // namespace op
