#pragma once
// Logger: the program's one log. Every line is "YYYY/MM/DD HH:MM:SS " (local time of the call,
// 20 characters), the message, and a line feed that is added only when the message does not
// already end with one. Each line reaches the sink in one call, under one mutex, so lines from
// different threads never interleave. Thread-safe.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace op {

class Logger {
 public:
  // Receives one complete line per call; the production sink is one write(2) to a descriptor.
  using Sink = std::function<void(std::string_view line)>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // Writes to standard error with the system clock.
  Logger();
  // For tests: a chosen sink and clock.
  Logger(Sink sink, Clock clock);

  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void log(std::string_view message);
  // The message is the concatenation of `parts`; saves the caller a buffer of its own.
  void log(std::initializer_list<std::string_view> parts);

  // The 20-character prefix for a point in time, in the process's local time zone.
  static std::string timestamp(std::chrono::system_clock::time_point when);

 private:
  // Makes prefix_ the prefix for `when`, reusing the last one within the same second.
  void beginLine(std::chrono::system_clock::time_point when);
  // Builds line_ from prefix_, `parts` and a line feed unless they end with one; hands it to
  // the sink.
  void write(std::span<const std::string_view> parts);

  Sink sink_;
  Clock clock_;
  std::mutex mutex_;
  std::string line_;            // reused buffer, guarded by mutex_
  long long prefixSecond_ = 0;  // the second prefix_ was made for, guarded by mutex_
  std::string prefix_;          // empty until the first line, guarded by mutex_
};

}  // namespace op
