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
#include "kafka/security_settings.h"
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
  SecuritySettings Security;  // PLAINTEXT unless set

  // The first failing test as an InvalidConfig error, in this order: the two reports (errors,
  // then successes), the network time-outs and limits, the metadata settings, the producer's
  // (message size, acks, time-out, retry limit, retry backoff), the client identifier, then the
  // security settings that the protocol uses (a SASL mechanism, user and password with SASL_*,
  // SASL not below 0.10.0.0, a client certificate and key given together with TLS). The
  // address list is the caller's to check (see openProducer). The version is not tested.
  Result<void> validate() const;
  // The security part of validate() alone.
  Result<void> validateSecurity() const;
};

}  // namespace op::kafka
