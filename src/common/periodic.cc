/*
 * Runs a task on its own thread, with one mutex, condition variable and stop flag serving both the
 * wait between runs and the pauses inside a run. The destructor sets the flag, wakes whichever
 * wait is under way and joins.
 */
#include "common/periodic.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/system_error_text.h"

namespace op {
namespace {

class ThreadTimer final : public PeriodicTimer {
 public:
  ThreadTimer(std::chrono::nanoseconds period, PeriodicTask task)
      : period_(period), task_(std::move(task)), thread_([this] { loop(); }) {}

  ~ThreadTimer() override {
    {
      // Setting the flag under the mutex keeps the wake-up from falling between a waiter's test
      // and its sleep.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  void loop() {
    const TimerPause pause = [this](std::chrono::nanoseconds d) {
      std::unique_lock lock(mutex_);
      return !wake_.wait_for(lock, d, [this] { return stop_; });
    };
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, period_, [this] { return stop_; })) {
      // The task runs unlocked because its pause locks this same mutex, which is not recursive.
      lock.unlock();
      task_(pause);
      lock.lock();
    }
  }

  const std::chrono::nanoseconds period_;
  const PeriodicTask task_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above are ready
};

}  // namespace

Result<std::unique_ptr<PeriodicTimer>> threadTimer(std::chrono::nanoseconds period,
                                                   PeriodicTask task) {
  try {
    return std::make_unique<ThreadTimer>(period, std::move(task));
  } catch (const std::system_error& e) {
    // std::thread reports pthread_create's failure (EAGAIN) in the generic category.
    return std::unexpected(Error{ErrorKind::Resource, 0, systemErrorText(e.code().value())});
  }
}

}  // namespace op
