#pragma once
// Counts the operator new calls of this test binary (the replacement lives in
// allocation_counter.cc) while counting is on. Not for concurrent use.

namespace op::kafka::wire::testing {

void startCountingAllocations();
// Stops counting; returns the number of allocations since the start.
int stopCountingAllocations();

}  // namespace op::kafka::wire::testing
