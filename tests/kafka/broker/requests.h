#pragma once
// A request that only the tests send through a Broker: a produce request with the whole answer
// decoded.

#include "kafka/broker.h"
#include "kafka/wire/messages.h"

namespace op::kafka::testing {

inline Result<wire::ProduceResponse> produceAll(Broker& broker, const wire::ProduceRequest& request,
                                                int16_t version) {
  return broker.request(
      wire::ApiKey::Produce, version,
      [&](std::vector<uint8_t>& out) { wire::encodeProduceRequest(out, request, version); },
      [&](std::span<const uint8_t> body) { return wire::decodeProduceResponse(body, version); });
}

}  // namespace op::kafka::testing
