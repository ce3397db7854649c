#include "test-broker/request_handler.h"

#include <algorithm>

#include "kafka/wire/writer.h"
#include "test-broker/listener.h"

namespace op::test {
namespace {

using kafka::wire::Reader;
using kafka::wire::Writer;

constexpr int16_t kMaxApiVersions = 3;
constexpr int16_t kMaxMetadata = 5;
constexpr int16_t kMaxProduce = 3;

constexpr int16_t kCorruptMessage = 2;
constexpr int16_t kUnknownTopicOrPartition = 3;
constexpr int16_t kLeaderNotAvailable = 5;
constexpr int16_t kNotLeader = 6;
constexpr int16_t kInvalidTopic = 17;
constexpr int16_t kInvalidRequiredAcks = 21;
constexpr int16_t kUnsupportedVersion = 35;
constexpr int16_t kInvalidRequest = 42;

// Software names and versions: [a-zA-Z0-9](?:[a-zA-Z0-9\-.]*[a-zA-Z0-9])?
bool validSoftwareText(std::string_view s) {
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (s.empty() || !alnum(s.front()) || !alnum(s.back())) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return alnum(c) || c == '-' || c == '.'; });
}

// Starts an answer frame: size placeholder and response header v0.
size_t beginResponse(Writer& w, int32_t correlationId) {
  w.bytes().clear();
  size_t at = w.reserve32();
  w.int32(correlationId);
  return at;
}
void finishResponse(Writer& w, size_t at) {
  w.patch32(at, static_cast<uint32_t>(w.size() - at - 4));
}

Outcome closeConnection() {
  return Outcome{.action = Outcome::Action::Close, .malformed = true};
}

Outcome fromStep(const std::optional<ScriptStep>& step, int32_t correlationId) {
  Outcome out{.correlationId = correlationId};
  if (step) {
    out.delay = step->delay;
    out.fault = step->fault;
    if (step->fault == Fault::CloseInstead || step->fault == Fault::CloseAfterApplying) {
      out.action = Outcome::Action::Close;
    }
  }
  return out;
}

std::string copyBytes(std::span<const uint8_t> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

}  // namespace

Outcome RequestHandler::handle(std::span<const uint8_t> frame, std::vector<uint8_t>& response) {
  Reader r(frame);
  Header h;
  h.apiKey = r.int16();
  h.apiVersion = r.int16();
  h.correlationId = r.int32();
  h.clientId = r.nullableString();
  if (!r.ok()) return closeConnection();
  switch (h.apiKey) {
    case kApiVersionsKey:
      return apiVersions(h, r, frame, response);
    case kMetadataKey:
      return metadata(h, r, frame, response);
    case kProduceKey:
      return produce(h, r, frame, response);
    default:
      return closeConnection();
  }
}

RecordedRequest& RequestHandler::record(const Header& h, std::span<const uint8_t> frame) {
  RecordedRequest& rec = state_.requests.emplace_back();
  rec.brokerId = brokerId_;
  rec.apiKey = h.apiKey;
  rec.apiVersion = h.apiVersion;
  rec.correlationId = h.correlationId;
  if (h.clientId) rec.clientId = std::string(*h.clientId);
  rec.raw.reserve(frame.size() + 4);
  const auto size = static_cast<uint32_t>(frame.size());
  for (int i = 3; i >= 0; --i)
    rec.raw.push_back(static_cast<uint8_t>(size >> (8 * i)));
  rec.raw.insert(rec.raw.end(), frame.begin(), frame.end());
  return rec;
}

Outcome RequestHandler::apiVersions(const Header& h, Reader& r, std::span<const uint8_t> frame,
                                    std::vector<uint8_t>& response) {
  Writer w(response);
  if (h.apiVersion < 0 || h.apiVersion > kMaxApiVersions) {
    // The v0 layout, whatever version was asked: code 35 and this broker's own range.
    {
      std::lock_guard lock(state_.mu);
      if (state_.options.recordRequests) record(h, frame);
      state_.changed.notify_all();
    }
    size_t at = beginResponse(w, h.correlationId);
    w.int16(kUnsupportedVersion);
    w.arrayCount(1);
    w.int16(kApiVersionsKey);
    w.int16(0);
    w.int16(kMaxApiVersions);
    finishResponse(w, at);
    return Outcome{.correlationId = h.correlationId};
  }
  std::string_view name, version;
  if (h.apiVersion >= 3) {
    r.skipTaggedFields();  // request header v2
    name = r.compactString();
    version = r.compactString();
    r.skipTaggedFields();
  }
  if (!r.ok() || r.remaining() != 0) return closeConnection();

  std::optional<ScriptStep> step;
  {
    std::lock_guard lock(state_.mu);
    step = state_.takeStep(h.apiKey, brokerId_, {});
    if (state_.options.recordRequests) {
      auto& rec = record(h, frame);
      rec.clientSoftwareName = std::string(name);
      rec.clientSoftwareVersion = std::string(version);
    }
    state_.changed.notify_all();
  }
  Outcome out = fromStep(step, h.correlationId);
  int16_t error = step ? step->errorCode : 0;
  if (h.apiVersion >= 3 && (!validSoftwareText(name) || !validSoftwareText(version))) {
    error = kInvalidRequest;
  }
  static const std::vector<ApiRange> kServed = {{kProduceKey, 0, kMaxProduce},
                                                {kMetadataKey, 0, kMaxMetadata},
                                                {kApiVersionsKey, 0, kMaxApiVersions}};
  std::vector<ApiRange> ranges =
      state_.options.advertisedVersions.empty() ? kServed : state_.options.advertisedVersions;
  if (listener_ && usesSasl(listener_->options().protocol)) {
    // SaslHandshake v0-v1 and SaslAuthenticate v0-v1, unless the list names them itself.
    for (ApiRange sasl : {ApiRange{17, 0, 1}, ApiRange{36, 0, 1}}) {
      if (std::none_of(ranges.begin(), ranges.end(),
                       [&](const ApiRange& r) { return r.apiKey == sasl.apiKey; })) {
        ranges.push_back(sasl);
      }
    }
  }
  size_t at = beginResponse(w, h.correlationId);
  w.int16(error);
  if (h.apiVersion >= 3) {
    w.compactArrayCount(ranges.size());
  } else {
    w.arrayCount(static_cast<int32_t>(ranges.size()));
  }
  for (const auto& range : ranges) {
    w.int16(range.apiKey);
    w.int16(range.minVersion);
    w.int16(range.maxVersion);
    if (h.apiVersion >= 3) w.emptyTaggedFields();
  }
  if (h.apiVersion >= 1) w.int32(0);  // throttle_time_ms
  if (h.apiVersion >= 3) w.emptyTaggedFields();
  finishResponse(w, at);
  return out;
}

Outcome RequestHandler::metadata(const Header& h, Reader& r, std::span<const uint8_t> frame,
                                 std::vector<uint8_t>& response) {
  if (h.apiVersion < 0 || h.apiVersion > kMaxMetadata) return closeConnection();
  names_.clear();
  int32_t count = r.arrayCount(2, h.apiVersion >= 1);
  const bool allTopics = count == -1 || (h.apiVersion == 0 && count == 0);
  for (int32_t i = 0; i < count && r.ok(); ++i)
    names_.push_back(r.string());
  bool allowCreation = h.apiVersion >= 4 ? r.boolean() : true;
  if (!r.ok() || r.remaining() != 0) return closeConnection();

  targets_.clear();
  for (auto name : names_)
    targets_.push_back(Target{name, -1});

  Writer w(response);
  std::lock_guard lock(state_.mu);
  if (allTopics) {
    for (const auto& [name, topic] : state_.topics)
      targets_.push_back(Target{name, -1});
  }
  auto step = state_.takeStep(h.apiKey, brokerId_, targets_);
  if (state_.options.recordRequests) {
    auto& rec = record(h, frame);
    if (count >= 0) rec.topics = std::vector<std::string>(names_.begin(), names_.end());
    rec.allowAutoTopicCreation = h.apiVersion >= 4 && allowCreation;
  }
  state_.changed.notify_all();
  Outcome out = fromStep(step, h.correlationId);
  if (step && step->fault == Fault::CloseInstead) return out;
  const int16_t scriptedCode = step ? step->errorCode : 0;

  size_t at = beginResponse(w, h.correlationId);
  if (h.apiVersion >= 3) w.int32(0);  // throttle_time_ms
  const auto listed = std::count_if(state_.brokerPorts.begin(), state_.brokerPorts.end(),
                                    [](uint16_t port) { return port != 0; });
  w.arrayCount(static_cast<int32_t>(listed));
  for (size_t i = 0; i < state_.brokerPorts.size(); ++i) {
    if (state_.brokerPorts[i] == 0) continue;  // left the cluster
    w.int32(static_cast<int32_t>(i + 1));
    w.string("127.0.0.1");
    w.int32(listenerIndex_ < 0 ? state_.brokerPorts[i]
                               : state_.listenerPorts[static_cast<size_t>(listenerIndex_)][i]);
    if (h.apiVersion >= 1) w.nullableString(std::nullopt);  // rack
  }
  if (h.apiVersion >= 2) w.nullableString(state_.options.clusterId);
  if (h.apiVersion >= 1) w.int32(1);  // controller_id
  w.arrayCount(static_cast<int32_t>(targets_.size()));
  for (const auto& target : targets_) {
    // A name that Kafka refuses is never looked up nor created: code 17, as Kafka answers.
    const bool validName = isValidTopicName(target.topic);
    auto it = validName ? state_.topics.find(target.topic) : state_.topics.end();
    const bool scripted = scriptedCode != 0 && stepMatches(*step, target);
    if (it == state_.topics.end()) {
      int16_t code = validName ? kUnknownTopicOrPartition : kInvalidTopic;
      if (validName && state_.options.autoCreate && allowCreation) {
        state_.topics.emplace(std::string(target.topic),
                              state_.makeTopic(state_.options.autoCreatePartitions));
        code = kLeaderNotAvailable;  // being created: listed from the next answer on
      }
      w.int16(scripted && !step->partition ? scriptedCode : code);
      w.string(target.topic);
      if (h.apiVersion >= 1) w.boolean(false);
      w.arrayCount(0);
      continue;
    }
    const TopicState& topic = it->second;
    w.int16(scripted && !step->partition ? scriptedCode : topic.errorCode);
    w.string(target.topic);
    if (h.apiVersion >= 1) w.boolean(false);  // is_internal
    w.arrayCount(static_cast<int32_t>(topic.partitions.size()));
    for (size_t p = 0; p < topic.partitions.size(); ++p) {
      const PartitionState& part = topic.partitions[p];
      int16_t code = part.errorCode;
      if (code == 0 && part.leader < 0) code = kLeaderNotAvailable;
      if (scripted && step->partition && *step->partition == static_cast<int32_t>(p)) {
        code = scriptedCode;
      }
      w.int16(code);
      w.int32(static_cast<int32_t>(p));
      w.int32(part.leader);
      const int32_t replicas = part.leader >= 0 ? 1 : 0;
      w.arrayCount(replicas);
      if (replicas) w.int32(part.leader);
      w.arrayCount(replicas);
      if (replicas) w.int32(part.leader);
      if (h.apiVersion >= 5) w.arrayCount(0);  // offline_replicas
    }
  }
  finishResponse(w, at);
  return out;
}

void RequestHandler::storeAccepted(PartitionData& p, std::string_view topic,
                                   PartitionState& state) {
  p.baseOffset = state.nextOffset;
  for (const auto& rec : p.parsed.records) {
    const int64_t offset = state.nextOffset++;
    ++state_.messageCount;
    if (state_.options.onStored) {
      state_.options.onStored(
          StoredMessageView{topic, p.partition, offset, rec.timestampMs, rec.key, rec.value});
    }
    if (state_.options.keepMessages) {
      StoredMessage& m = state_.messages.emplace_back();
      m.topic = std::string(topic);
      m.partition = p.partition;
      m.offset = offset;
      m.timestampMs = rec.timestampMs;
      m.magic = p.parsed.magic;
      if (rec.key) m.key = copyBytes(*rec.key);
      if (rec.value) m.value = copyBytes(*rec.value);
    }
  }
}

Outcome RequestHandler::produce(const Header& h, Reader& r, std::span<const uint8_t> frame,
                                std::vector<uint8_t>& response) {
  if (h.apiVersion < 0 || h.apiVersion > kMaxProduce) return closeConnection();
  std::optional<std::string_view> transactionalId;
  if (h.apiVersion >= 3) transactionalId = r.nullableString();
  const int16_t acks = r.int16();
  const int32_t timeoutMs = r.int32();
  const int8_t magic = h.apiVersion <= 1 ? 0 : (h.apiVersion == 2 ? 1 : 2);
  topics_.clear();
  size_t used = 0;
  int32_t topicCount = r.arrayCount(6);
  for (int32_t t = 0; t < topicCount && r.ok(); ++t) {
    TopicData& topic = topics_.emplace_back();
    topic.name = r.string();
    topic.first = used;
    int32_t partitionCount = r.arrayCount(8);
    for (int32_t i = 0; i < partitionCount && r.ok(); ++i) {
      if (used == partitions_.size()) partitions_.emplace_back();
      PartitionData& p = partitions_[used++];
      p.partition = r.int32();
      auto records = r.nullableBytes();
      p.nullRecords = !records;
      p.records = records.value_or(std::span<const uint8_t>{});
      p.errorCode = 0;
      p.baseOffset = -1;
      ++topic.count;
    }
  }
  if (!r.ok() || r.remaining() != 0) return closeConnection();

  // Records are checked outside the lock; views point into `frame`.
  targets_.clear();
  for (const auto& topic : topics_) {
    for (size_t i = topic.first; i < topic.first + topic.count; ++i) {
      PartitionData& p = partitions_[i];
      if (p.nullRecords) {
        p.parsed.ok = false;
        p.parsed.records.clear();
      } else {
        parseRecords(p.records, magic, p.parsed);
      }
      targets_.push_back(Target{topic.name, p.partition});
    }
  }

  Writer w(response);
  std::lock_guard lock(state_.mu);
  auto step = state_.takeStep(h.apiKey, brokerId_, targets_);
  Outcome out = fromStep(step, h.correlationId);
  const bool apply = !(step && step->fault == Fault::CloseInstead);
  bool anyError = false;
  for (const auto& topic : topics_) {
    // Kafka answers a produce to a name it refuses as one to an unknown topic (code 3).
    auto it = isValidTopicName(topic.name) ? state_.topics.find(topic.name) : state_.topics.end();
    for (size_t i = topic.first; i < topic.first + topic.count; ++i) {
      PartitionData& p = partitions_[i];
      if (step && step->errorCode != 0 && stepMatches(*step, Target{topic.name, p.partition})) {
        p.errorCode = step->errorCode;
      } else if (acks != 0 && acks != 1 && acks != -1) {
        p.errorCode = kInvalidRequiredAcks;
      } else if (it == state_.topics.end() || p.partition < 0 ||
                 static_cast<size_t>(p.partition) >= it->second.partitions.size()) {
        p.errorCode = kUnknownTopicOrPartition;
      } else if (it->second.partitions[p.partition].leader != brokerId_) {
        p.errorCode = kNotLeader;
      } else if (!p.parsed.ok) {
        p.errorCode = kCorruptMessage;
      } else if (apply) {
        storeAccepted(p, topic.name, it->second.partitions[p.partition]);
      }
      anyError = anyError || p.errorCode != 0;
    }
  }
  if (state_.options.recordRequests) {
    auto& rec = record(h, frame);
    if (transactionalId) rec.transactionalId = std::string(*transactionalId);
    rec.acks = acks;
    rec.timeoutMs = timeoutMs;
    for (const auto& topic : topics_) {
      for (size_t i = topic.first; i < topic.first + topic.count; ++i) {
        const PartitionData& p = partitions_[i];
        rec.partitions.push_back(
            ProducedPartition{.topic = std::string(topic.name),
                              .partition = p.partition,
                              .magic = p.parsed.magic,
                              .recordCount = static_cast<int32_t>(p.parsed.records.size()),
                              .errorCode = p.errorCode,
                              .records = std::vector<uint8_t>(p.records.begin(), p.records.end())});
      }
    }
  }
  state_.changed.notify_all();
  if (out.action == Outcome::Action::Close) return out;
  if (acks == 0) {
    // No answer at all; a failure is signalled by closing the connection.
    out.action = anyError ? Outcome::Action::Close : Outcome::Action::NoReply;
    return out;
  }

  const bool omit = step && step->fault == Fault::OmitPartition;
  size_t at = beginResponse(w, h.correlationId);
  w.arrayCount(static_cast<int32_t>(topics_.size()));
  for (const auto& topic : topics_) {
    w.string(topic.name);
    w.arrayCount(omit ? 0 : static_cast<int32_t>(topic.count));
    for (size_t i = topic.first; !omit && i < topic.first + topic.count; ++i) {
      const PartitionData& p = partitions_[i];
      w.int32(p.partition);
      w.int16(p.errorCode);
      w.int64(p.errorCode == 0 ? p.baseOffset : -1);
      if (h.apiVersion >= 2) w.int64(-1);  // log_append_time_ms: create time
    }
  }
  if (h.apiVersion >= 1) w.int32(0);  // throttle_time_ms
  finishResponse(w, at);
  return out;
}

}  // namespace op::test
