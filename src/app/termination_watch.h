#pragma once
// TerminationWatch: captures SIGINT and SIGTERM from construction until stop() (or
// destruction). While installed, neither signal ends the process: the first one marks the
// watch done and later ones change nothing. The handler only stores to a lock-free atomic flag
// and is installed with SA_RESTART, so interrupted system calls that can restart do.
// stop() puts back exactly the dispositions found at construction (default, ignore or another
// handler), so from then on the signals take their inherited effect again.
//
// At most one watch may exist at a time (the flag is process-wide). done() may be called from
// any thread; construction and stop() belong to one thread.

#include <csignal>

namespace op {

class TerminationWatch {
 public:
  TerminationWatch();
  ~TerminationWatch();

  TerminationWatch(const TerminationWatch&) = delete;
  TerminationWatch& operator=(const TerminationWatch&) = delete;

  // True once a captured signal arrived. Never blocks.
  bool done() const;

  // Restores the inherited dispositions. Idempotent.
  void stop();

 private:
  struct sigaction previousInt_ {};
  struct sigaction previousTerm_ {};
  bool installed_ = false;
};

}  // namespace op
