#pragma once
// The requests and responses this producer speaks, as plain values, with their encoders and
// strict decoders. Encoders write a request body (no size, no header); frame.h adds those.
// Decoders take a response body (after the response header) and fail on a short, overlong or
// malformed body with the Reader's failure texts; bytes left after the body and a version
// outside the ones listed per API are decode failures too. Encoders append to the caller's
// buffer and allocate nothing else. All functions are pure and thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kafka/wire/protocol_errors.h"

namespace op::kafka::wire {

enum class ApiKey : int16_t {
  Produce = 0,
  Metadata = 3,
  SaslHandshake = 17,
  ApiVersions = 18,
  SaslAuthenticate = 36
};

// ---- ApiVersions (v3 request; v0..v3 responses) ----
struct ApiVersionsRequest {
  std::string clientSoftwareName = "order-producer";
  std::string clientSoftwareVersion = "1.0.0";
};
struct ApiVersionRange {
  int16_t apiKey = 0, minVersion = 0, maxVersion = 0;
  bool operator==(const ApiVersionRange&) const = default;
};
struct ApiVersionsResponse {
  int16_t errorCode = 0;
  std::vector<ApiVersionRange> apiKeys;
  int32_t throttleTimeMs = 0;
  bool operator==(const ApiVersionsResponse&) const = default;
};
void encodeApiVersionsRequest(std::vector<uint8_t>& out, const ApiVersionsRequest& request,
                              int16_t version);
// A broker that refuses the asked version answers in the v0 layout; the decoder accepts that
// (error code 35 followed by a v0 body) for any asked version.
Result<ApiVersionsResponse> decodeApiVersionsResponse(std::span<const uint8_t> body,
                                                      int16_t version);

// ---- Metadata (v0, v1, v4, v5; v2/v3 decode like their neighbours) ----
struct MetadataRequest {
  std::optional<std::vector<std::string>> topics;  // nullopt: all topics
  bool allowAutoTopicCreation = false;             // written from v4 on
};
struct MetadataBroker {
  int32_t nodeId = 0;
  std::string host;
  int32_t port = 0;
  std::optional<std::string> rack;
  bool operator==(const MetadataBroker&) const = default;
};
struct MetadataPartition {
  int16_t errorCode = 0;
  int32_t partition = 0;
  int32_t leader = -1;
  std::vector<int32_t> replicas, isr, offlineReplicas;
  bool operator==(const MetadataPartition&) const = default;
};
struct MetadataTopic {
  int16_t errorCode = 0;
  std::string name;
  bool isInternal = false;
  std::vector<MetadataPartition> partitions;
  bool operator==(const MetadataTopic&) const = default;
};
struct MetadataResponse {
  int32_t throttleTimeMs = 0;
  std::vector<MetadataBroker> brokers;
  std::optional<std::string> clusterId;
  int32_t controllerId = -1;
  std::vector<MetadataTopic> topics;
  bool operator==(const MetadataResponse&) const = default;
};
void encodeMetadataRequest(std::vector<uint8_t>& out, const MetadataRequest& request,
                           int16_t version);
Result<MetadataResponse> decodeMetadataResponse(std::span<const uint8_t> body, int16_t version);

// ---- Produce (v0, v2, v3; one topic, one partition, one message) ----
struct ProduceRequest {
  int16_t acks = 1;
  int32_t timeoutMs = 10000;
  std::string_view topic;
  int32_t partition = 0;
  std::span<const uint8_t> records;  // a message set (v0..v2) or one record batch (v3)
};
struct ProducePartitionResponse {
  int32_t partition = 0;
  int16_t errorCode = 0;
  int64_t baseOffset = -1;
  int64_t logAppendTimeMs = -1;  // v2+
  bool operator==(const ProducePartitionResponse&) const = default;
};
struct ProduceTopicResponse {
  std::string name;
  std::vector<ProducePartitionResponse> partitions;
  bool operator==(const ProduceTopicResponse&) const = default;
};
struct ProduceResponse {
  std::vector<ProduceTopicResponse> topics;
  int32_t throttleTimeMs = 0;  // v1+
  bool operator==(const ProduceResponse&) const = default;
};
void encodeProduceRequest(std::vector<uint8_t>& out, const ProduceRequest& request,
                          int16_t version);
Result<ProduceResponse> decodeProduceResponse(std::span<const uint8_t> body, int16_t version);
// The same decoding, with the same failures, keeping only the first entry for `partition` under
// a topic named `topic` (nullopt when the body has none). Allocates nothing on success.
Result<std::optional<ProducePartitionResponse>> decodeProducePartition(
    std::span<const uint8_t> body, int16_t version, std::string_view topic, int32_t partition);

}  // namespace op::kafka::wire
