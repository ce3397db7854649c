#pragma once
// What a configured protocol version selects: request versions, record format, and whether a
// request may be sent at all (a request needing a higher version is refused with code 35).
// No state: thread-safe.

#include <cstddef>
#include <cstdint>

#include "kafka/wire/messages.h"
#include "kafka/wire/protocol_version.h"

namespace op::kafka::wire {

struct RequestVersions {
  bool supported = false;           // false below 0.8.2.0: every request refused with code 35
  int16_t metadata = 0;             // 0, 1 or 5
  int16_t produce = 0;              // 0, 2 or 3
  int8_t recordFormat = 0;          // magic 0, 1 or 2
  bool metadataAutoCreate = false;  // the request version carries the topic-creation flag
  bool apiVersionsOnConnect = false;
};

RequestVersions selectVersions(const protocolVersion& version);

// The lowest protocol version that allows (key, apiVersion); for a version this client does
// not know, a protocol version above every real one, so that such a request is refused.
protocolVersion minimumProtocolFor(ApiKey key, int16_t apiVersion);

// The size a message counts against the maximum message size: 26 bytes plus the value below
// 0.11.0.0, 36 bytes plus the value from 0.11.0.0 on.
size_t messageSize(const protocolVersion& version, size_t valueLength);

}  // namespace op::kafka::wire
