#pragma once
// Decodes one request frame, applies it to the shared cluster model (under its lock) and
// encodes the answer. One handler per connection: it reuses its buffers between requests, so
// a produce request is answered without copying its records unless requests are recorded.
// Not thread-safe; the model it shares is.

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "kafka/wire/reader.h"
#include "test-broker/cluster_state.h"
#include "test-broker/record_parser.h"

namespace op::test {

struct Outcome {
  enum class Action { Reply, NoReply, Close };
  Action action = Action::Reply;
  std::chrono::milliseconds delay{0};
  Fault fault = Fault::None;
  int32_t correlationId = 0;
  bool malformed = false;  // Close because the request cannot be served
};

class Listener;

class RequestHandler {
 public:
  // `listener`: the secured listener that the connection came through (its ports are the ones
  // Metadata lists; a SASL listener's ApiVersions answer lists SaslHandshake and
  // SaslAuthenticate), or null for the plaintext port.
  RequestHandler(ClusterState& state, int32_t brokerId, const Listener* listener = nullptr,
                 int listenerIndex = -1)
      : state_(state), brokerId_(brokerId), listener_(listener), listenerIndex_(listenerIndex) {}

  // `frame` is one request without its size field. On Action::Reply `response` holds the whole
  // answer frame, size field included.
  Outcome handle(std::span<const uint8_t> frame, std::vector<uint8_t>& response);

 private:
  struct Header {
    int16_t apiKey = 0, apiVersion = 0;
    int32_t correlationId = 0;
    std::optional<std::string_view> clientId;
  };
  struct PartitionData {
    int32_t partition = 0;
    std::span<const uint8_t> records;
    bool nullRecords = false;
    ParsedRecords parsed;
    int16_t errorCode = 0;
    int64_t baseOffset = -1;
  };
  struct TopicData {
    std::string_view name;
    size_t first = 0, count = 0;  // into partitions_
  };

  Outcome apiVersions(const Header& h, kafka::wire::Reader& r, std::span<const uint8_t> frame,
                      std::vector<uint8_t>& response);
  Outcome metadata(const Header& h, kafka::wire::Reader& r, std::span<const uint8_t> frame,
                   std::vector<uint8_t>& response);
  Outcome produce(const Header& h, kafka::wire::Reader& r, std::span<const uint8_t> frame,
                  std::vector<uint8_t>& response);
  // Lock held.
  RecordedRequest& record(const Header& h, std::span<const uint8_t> frame);
  void storeAccepted(PartitionData& p, std::string_view topic, PartitionState& state);

  ClusterState& state_;
  int32_t brokerId_;
  const Listener* listener_;
  int listenerIndex_;
  std::vector<TopicData> topics_;
  std::vector<PartitionData> partitions_;
  std::vector<Target> targets_;
  std::vector<std::string_view> names_;
};

}  // namespace op::test
