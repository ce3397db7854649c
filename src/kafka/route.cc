/*
 * Turns each event on a route into the next step that the header's inline readers report; only
 * found() replaces the stored leader.
 */
#include "kafka/route.h"

#include <utility>

namespace op::kafka {

Route::Failure Route::failureAfter(int64_t sent, int64_t retryMax) {
  // Tested first: with limit 0, 0 < 0 would yield LastSend and lose the pause.
  if (retryMax == 0) return Failure::NoResends;
  return sent < retryMax ? Failure::SendsLeft : Failure::LastSend;
}

void Route::found(std::shared_ptr<BrokerSlot> leader) {
  guard_.succeeded();
  leader_ = std::move(leader);
  next_ = Next::Leader;
}

void Route::lookupFailed() {
  guard_.failed();
  next_ = Next::PauseThenFetch;
}

void Route::refused() {
  next_ = Next::PauseThenFetch;
}

void Route::sendFailed(Failure failure) {
  next_ = failure == Failure::LastSend ? Next::Fetch : Next::PauseThenFetch;
}

void Route::distrust() {
  next_ = Next::PauseThenFetch;
}

}  // namespace op::kafka
