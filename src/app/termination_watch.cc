/*
 * Turns termination signals into a process-wide flag that callers poll through done(); the saved
 * dispositions come back in stop(), which the destructor also runs.
 */
#include "app/termination_watch.h"

#include <atomic>

namespace op {
namespace {

std::atomic<bool> gTerminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void onTerminationSignal(int) {
  gTerminationRequested.store(true, std::memory_order_relaxed);
}

}  // namespace

TerminationWatch::TerminationWatch() {
  // Cleared before the handlers go in, so that a signal caught right after installation is not
  // erased.
  gTerminationRequested.store(false, std::memory_order_relaxed);
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previousInt_);
  sigaction(SIGTERM, &action, &previousTerm_);
  installed_ = true;
}

TerminationWatch::~TerminationWatch() {
  stop();
}

bool TerminationWatch::done() const {
  return gTerminationRequested.load(std::memory_order_relaxed);
}

void TerminationWatch::stop() {
  // A second restore would overwrite handlers installed since the first.
  if (!installed_) return;
  sigaction(SIGINT, &previousInt_, nullptr);
  sigaction(SIGTERM, &previousTerm_, nullptr);
  installed_ = false;
}

}  // namespace op
