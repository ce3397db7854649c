#pragma once
// Schedule: the shape of one simulated run drawn from its Draws: the cluster (1-3 brokers, 1-4
// partitions of one topic), the producer's settings (retry limit 0-4, backoff, protocol
// version row), the addresses it is given, how many messages it sends with what idle gaps, and
// how often requests are faulted. Per request, drawDecision picks the broker's answer and
// drawChange a change of the cluster (a leader moves, a partition loses its leader, a broker
// retires or comes back) that happens before the request is served.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "delivery-sim/decision.h"
#include "delivery-sim/draws.h"
#include "kafka/producer_settings.h"

namespace op::sim {

inline constexpr const char* kTopic = "orders";

struct Shape {
  int brokers = 1;
  int32_t partitions = 1;
  kafka::producerSettings settings;
  bool deadSeed = false;  // an address where nothing listens is among the seeds
  int messages = 1;
  unsigned faultPercent = 0;   // chance that a request is faulted
  unsigned changePercent = 0;  // chance that the cluster changes before a request
};

Shape drawShape(Draws& draws);
std::string describe(const Shape& shape);

// REQUIRES: apiKey is Produce, Metadata or ApiVersions.
Decision drawDecision(Draws& draws, int16_t apiKey, const Shape& shape);

// The idle time before the next message: from nothing to past the guard window and the
// metadata refresh period.
std::chrono::nanoseconds drawGap(Draws& draws);

}  // namespace op::sim
