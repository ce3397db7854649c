#pragma once
// producerSettings: every setting of the producer with its default. The program switches on
// ReturnSuccesses and sets Version, RetryMax and RetryBackoff; the rest stay as they are.
//
// ReturnErrors, MaxOpenRequests and KeepAlive are validated and read nowhere else: a synchronous
// producer always reports errors, keeps one request in flight and sets no keep-alive. They stay
// because they are rows of the producer's settings table, and refusing their invalid values is
// behaviour that openProducer's callers can see.

#include <chrono>
#include <cstdint>
#include <string>

#include "kafka/errors.h"
#include "kafka/wire/protocol_version.h"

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

  // The first failing test as an InvalidConfig error, in this order: the two reports (errors,
  // then successes), the network time-outs and limits, the metadata settings, the producer's
  // (message size, acks, time-out, retry limit, retry backoff), then the client identifier. The
  // address list is the caller's to check (see openProducer). The version is not tested.
  Result<void> validate() const;
};

}  // namespace op::kafka
