#include "kafka/wire/messages.h"

#include <string>

#include "kafka/wire/reader.h"
#include "kafka/wire/writer.h"

namespace op::kafka::wire {
namespace {

// Smallest encodings of one array element, so that a count from the peer cannot promise more
// elements than the remaining bytes hold. Structure arrays grow as elements are decoded, so
// memory follows the bytes actually received, never a count.
constexpr size_t kApiVersionEntrySize = 6;         // key, min, max
constexpr size_t kCompactApiVersionEntrySize = 7;  // + tag section
constexpr size_t kMetadataBrokerSizeV0 = 10;       // node id, empty host, port
constexpr size_t kMetadataBrokerSizeV1 = 12;       // + null rack
constexpr size_t kMetadataTopicSizeV0 = 8;         // error, empty name, partition count
constexpr size_t kMetadataTopicSizeV1 = 9;         // + is_internal
constexpr size_t kMetadataPartitionSizeV0 = 18;    // error, index, leader, two counts
constexpr size_t kMetadataPartitionSizeV5 = 22;    // + offline count
constexpr size_t kInt32Size = 4;
constexpr size_t kProduceTopicSize = 6;         // empty name, partition count
constexpr size_t kProducePartitionSizeV0 = 14;  // index, error, base offset
constexpr size_t kProducePartitionSizeV2 = 22;  // + log append time

Error unsupportedVersion(std::string_view api, int16_t version) {
  return decodeError("unsupported " + std::string(api) + " response version " +
                     std::to_string(version));
}

std::vector<int32_t> int32Array(Reader& r) {
  std::vector<int32_t> out;
  const int32_t n = r.arrayCount(kInt32Size);
  out.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n && r.ok(); ++i)
    out.push_back(r.int32());
  return out;
}

}  // namespace

// ---- ApiVersions ----

void encodeApiVersionsRequest(std::vector<uint8_t>& out, const ApiVersionsRequest& request,
                              int16_t version) {
  if (version < 3) return;  // v0..v2: empty body
  Writer w(out);
  w.compactString(request.clientSoftwareName);
  w.compactString(request.clientSoftwareVersion);
  w.emptyTaggedFields();
}

Result<ApiVersionsResponse> decodeApiVersionsResponse(std::span<const uint8_t> body,
                                                      int16_t version) {
  if (version < 0 || version > 3)
    return std::unexpected(unsupportedVersion("ApiVersions", version));
  Reader r(body);
  ApiVersionsResponse out;
  out.errorCode = r.int16();
  // A broker that does not take the asked version answers in the v0 layout, whatever was
  // asked; error_code comes first in every layout, so it tells which one follows.
  const int16_t layout = out.errorCode == code::kUnsupportedVersion ? int16_t{0} : version;
  const bool flexible = layout >= 3;

  const int32_t n = flexible ? r.compactArrayCount(kCompactApiVersionEntrySize)
                             : r.arrayCount(kApiVersionEntrySize);
  for (int32_t i = 0; i < n && r.ok(); ++i) {
    ApiVersionRange range;
    range.apiKey = r.int16();
    range.minVersion = r.int16();
    range.maxVersion = r.int16();
    if (flexible) r.skipTaggedFields();
    out.apiKeys.push_back(range);
  }
  if (layout >= 1) out.throttleTimeMs = r.int32();
  if (flexible) r.skipTaggedFields();
  return finishDecoding(r, std::move(out));
}

// ---- Metadata ----

void encodeMetadataRequest(std::vector<uint8_t>& out, const MetadataRequest& request,
                           int16_t version) {
  Writer w(out);
  if (!request.topics) {
    // All topics: an empty array in v0, the null array from v1 on.
    w.arrayCount(version == 0 ? 0 : -1);
  } else {
    w.arrayCount(static_cast<int32_t>(request.topics->size()));
    for (const auto& topic : *request.topics)
      w.string(topic);
  }
  if (version >= 4) w.boolean(request.allowAutoTopicCreation);
}

Result<MetadataResponse> decodeMetadataResponse(std::span<const uint8_t> body, int16_t version) {
  if (version < 0 || version > 5) return std::unexpected(unsupportedVersion("Metadata", version));
  Reader r(body);
  MetadataResponse out;
  if (version >= 3) out.throttleTimeMs = r.int32();

  const int32_t brokerCount =
      r.arrayCount(version >= 1 ? kMetadataBrokerSizeV1 : kMetadataBrokerSizeV0);
  for (int32_t i = 0; i < brokerCount && r.ok(); ++i) {
    MetadataBroker& broker = out.brokers.emplace_back();
    broker.nodeId = r.int32();
    broker.host = r.string();
    broker.port = r.int32();
    if (version >= 1) {
      if (auto rack = r.nullableString()) broker.rack = std::string(*rack);
    }
  }
  if (version >= 2) {
    if (auto clusterId = r.nullableString()) out.clusterId = std::string(*clusterId);
  }
  if (version >= 1) out.controllerId = r.int32();

  const int32_t topicCount =
      r.arrayCount(version >= 1 ? kMetadataTopicSizeV1 : kMetadataTopicSizeV0);
  for (int32_t i = 0; i < topicCount && r.ok(); ++i) {
    MetadataTopic& topic = out.topics.emplace_back();
    topic.errorCode = r.int16();
    topic.name = r.string();
    if (version >= 1) topic.isInternal = r.boolean();
    const int32_t partitionCount =
        r.arrayCount(version >= 5 ? kMetadataPartitionSizeV5 : kMetadataPartitionSizeV0);
    for (int32_t j = 0; j < partitionCount && r.ok(); ++j) {
      MetadataPartition& partition = topic.partitions.emplace_back();
      partition.errorCode = r.int16();
      partition.partition = r.int32();
      partition.leader = r.int32();
      partition.replicas = int32Array(r);
      partition.isr = int32Array(r);
      if (version >= 5) partition.offlineReplicas = int32Array(r);
    }
  }
  return finishDecoding(r, std::move(out));
}

// ---- Produce ----

void encodeProduceRequest(std::vector<uint8_t>& out, const ProduceRequest& request,
                          int16_t version) {
  // [transactional_id 2] acks 2, timeout 4, topic count 4, topic, partition count 4,
  // partition 4, records: one growth of the buffer for all of it.
  const size_t size = (version >= 3 ? 2 : 0) + 2 + 4 + 4 + 2 + request.topic.size() + 4 + 4 + 4 +
                      request.records.size();
  Cursor c = Writer(out).extend(size);
  if (version >= 3) c.int16(-1);  // transactional_id: null
  c.int16(request.acks);
  c.int32(request.timeoutMs);
  c.int32(1);
  c.string(request.topic);
  c.int32(1);
  c.int32(request.partition);
  c.bytesField(request.records);
}

namespace {

// Reads a produce response body with `r`, calling onTopic(name) at each topic and
// onPartition(entry) at each of its partitions; returns the throttle time. The reader holds any
// failure.
template <typename OnTopic, typename OnPartition>
int32_t readProduceResponse(Reader& r, int16_t version, OnTopic onTopic, OnPartition onPartition) {
  const int32_t topicCount = r.arrayCount(kProduceTopicSize);
  for (int32_t i = 0; i < topicCount && r.ok(); ++i) {
    onTopic(r.string());
    const int32_t partitionCount =
        r.arrayCount(version >= 2 ? kProducePartitionSizeV2 : kProducePartitionSizeV0);
    for (int32_t j = 0; j < partitionCount && r.ok(); ++j) {
      ProducePartitionResponse partition;
      partition.partition = r.int32();
      partition.errorCode = r.int16();
      partition.baseOffset = r.int64();
      if (version >= 2) partition.logAppendTimeMs = r.int64();
      onPartition(partition);
    }
  }
  return version >= 1 ? r.int32() : 0;
}

}  // namespace

Result<ProduceResponse> decodeProduceResponse(std::span<const uint8_t> body, int16_t version) {
  if (version < 0 || version > 3) return std::unexpected(unsupportedVersion("Produce", version));
  Reader r(body);
  ProduceResponse out;
  out.throttleTimeMs = readProduceResponse(
      r, version, [&](std::string_view name) { out.topics.emplace_back().name = name; },
      [&](const ProducePartitionResponse& p) { out.topics.back().partitions.push_back(p); });
  return finishDecoding(r, std::move(out));
}

Result<std::optional<ProducePartitionResponse>> decodeProducePartition(
    std::span<const uint8_t> body, int16_t version, std::string_view topic, int32_t partition) {
  if (version < 0 || version > 3) return std::unexpected(unsupportedVersion("Produce", version));
  Reader r(body);
  std::optional<ProducePartitionResponse> found;
  bool inTopic = false;
  (void)readProduceResponse(
      r, version, [&](std::string_view name) { inTopic = name == topic; },
      [&](const ProducePartitionResponse& p) {
        if (inTopic && !found && p.partition == partition) found = p;
      });
  return finishDecoding(r, found);
}

}  // namespace op::kafka::wire
