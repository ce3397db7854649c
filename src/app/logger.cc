#include "app/logger.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>

#include "common/blocking_write.h"

namespace op {
namespace {

// The whole second that `when` falls in (to_time_t may round; the prefix shows the second the
// call fell in, so truncate instead).
std::time_t secondOf(std::chrono::system_clock::time_point when) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  if (std::chrono::system_clock::from_time_t(seconds) > when) --seconds;
  return seconds;
}

std::string prefixFor(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[64];
  size_t n = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buffer, n);
}

}  // namespace

Logger::Logger()
    : Logger([](std::string_view line) { writeAllBlocking(STDERR_FILENO, line); },
             [] { return std::chrono::system_clock::now(); }) {}

Logger::Logger(Sink sink, Clock clock) : sink_(std::move(sink)), clock_(std::move(clock)) {}

std::string Logger::timestamp(std::chrono::system_clock::time_point when) {
  return prefixFor(secondOf(when));
}

void Logger::beginLine(std::chrono::system_clock::time_point when) {
  std::time_t second = secondOf(when);
  if (prefix_.empty() || second != prefixSecond_) {
    prefix_ = prefixFor(second);
    prefixSecond_ = second;
  }
}

void Logger::write(std::span<const std::string_view> parts) {
  // The line is sized once and filled with one copy per part.
  size_t length = prefix_.size();
  char last = prefix_.empty() ? '\0' : prefix_.back();
  for (std::string_view part : parts) {
    length += part.size();
    if (!part.empty()) last = part.back();
  }
  const bool ends = last == '\n';
  const size_t total = length + (ends ? 0 : 1);
  // The size handed to the callback may exceed the one asked for (libstdc++ 12 passes the grown
  // capacity), so the line's own length is returned.
  line_.resize_and_overwrite(total, [&](char* at, size_t) {
    char* p = std::copy(prefix_.begin(), prefix_.end(), at);
    for (std::string_view part : parts)
      p = std::copy(part.begin(), part.end(), p);
    if (!ends) *p = '\n';
    return total;
  });
  sink_(line_);
}

void Logger::log(std::string_view message) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  beginLine(now);
  write(std::span(&message, 1));
}

void Logger::log(std::initializer_list<std::string_view> parts) {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  beginLine(now);
  write(std::span(parts.begin(), parts.size()));
}

}  // namespace op
