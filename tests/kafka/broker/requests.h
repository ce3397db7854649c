#pragma once
// Requests that only the tests send through a Broker: a produce request with the whole answer
// decoded, and an explicit ApiVersions request.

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

inline Result<wire::ApiVersionsResponse> apiVersions(Broker& broker, int16_t version) {
  return broker.request(
      wire::ApiKey::ApiVersions, version,
      [&](std::vector<uint8_t>& out) {
        wire::encodeApiVersionsRequest(out, wire::ApiVersionsRequest{}, version);
      },
      [&](std::span<const uint8_t> body) {
        return wire::decodeApiVersionsResponse(body, version);
      });
}

}  // namespace op::kafka::testing
