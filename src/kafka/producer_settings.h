#pragma once
// producerSettings: every setting of the producer with its default. The program switches on
// ReturnSuccesses and sets Version, RetryMax and RetryBackoff; the rest stay as they are.

#include "kafka/errors.h"
#include "kafka/protocol_version.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace op::kafka {

using namespace std::chrono_literals;

struct producerSettings {
  protocolVersion Version{1, 0, 0, 0};
  bool ReturnSuccesses = false;
  bool ReturnErrors = true;
  int64_t RetryMax = 3;
  std::chrono::nanoseconds RetryBackoff = 100ms;
  int16_t RequiredAcks = 1;
  std::chrono::milliseconds ProduceTimeout = 10s;
  int64_t MaxMessageBytes = 1'000'000;
  int64_t MetadataRetryMax = 3;
  std::chrono::nanoseconds MetadataRetryBackoff = 250ms;
  std::chrono::nanoseconds MetadataRefreshFrequency = 10min;
  bool MetadataFull = true;
  bool AllowAutoTopicCreation = true;
  std::chrono::nanoseconds DialTimeout = 30s;
  std::chrono::nanoseconds ReadTimeout = 30s;
  std::chrono::nanoseconds WriteTimeout = 30s;
  int MaxOpenRequests = 5;
  std::chrono::nanoseconds KeepAlive = 0ns;
  std::string ClientID = "order-producer";
  bool ApiVersionsRequest = true;

  // The first failing test, in the fixed order (reports, then numbers, then addresses are the
  // caller's: see openProducer), as an InvalidConfig error.
  std::expected<void, Error> validate() const;
};

}  // namespace op::kafka
