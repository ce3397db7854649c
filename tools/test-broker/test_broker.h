#pragma once
// A Kafka-protocol broker for tests: one or more brokers on 127.0.0.1 (ephemeral or chosen
// ports) that share one cluster model (brokers, topics, partitions, leaders). Each broker has
// its own accept thread and one thread per connection; requests of one connection are answered
// in order, as a real broker does.
//
// Spoken: ApiVersions v0-v3 (an unknown version gets the v0 layout with code 35), Metadata
// v0-v5, Produce v0-v3 (v0/v1 carry message format 0, v2 format 1, v3 one record batch of
// format 2). Produce is validated strictly: sizes, magic, CRC-32 (formats 0/1) and CRC-32C
// (format 2), record counts; a corrupt partition gets code 2, a partition this broker does not
// lead code 6, an unknown topic or partition code 3 (so does a topic name that Kafka refuses;
// Metadata answers such a name with code 17, see isValidTopicName). Accepted messages get
// consecutive offsets per partition and are kept. An unsupported Produce/Metadata version or an
// undecodable request closes the connection without an answer.
//
// A per-test script (ScriptStep) injects error codes, delays, dropped connections and broken
// frames into the next matching requests.
//
// Thread-safety: every public member of TestCluster and TestBroker may be called from any
// thread while the brokers serve clients.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "test-broker/listener_options.h"

namespace op::test {

inline constexpr int16_t kProduceKey = 0;
inline constexpr int16_t kMetadataKey = 3;
inline constexpr int16_t kApiVersionsKey = 18;

// Whether Kafka takes `name` as a topic name: 1 to 249 bytes, each of [a-zA-Z0-9._-], and
// neither "." nor "..". Metadata answers code 17 for any other name and never creates it;
// Produce answers code 3 for it (both as Kafka 3.9 does).
bool isValidTopicName(std::string_view name);

// One accepted message.
struct StoredMessage {
  std::string topic;
  int32_t partition = 0;
  int64_t offset = 0;
  int64_t timestampMs = -1;  // -1 for message format 0
  int8_t magic = 0;
  std::optional<std::string> key{};    // nullopt: null key
  std::optional<std::string> value{};  // nullopt: null value
  bool operator==(const StoredMessage&) const = default;
};

// The same, borrowed from the request buffer (valid during the callback only).
struct StoredMessageView {
  std::string_view topic;
  int32_t partition = 0;
  int64_t offset = 0;
  int64_t timestampMs = -1;
  std::optional<std::span<const uint8_t>> key;
  std::optional<std::span<const uint8_t>> value;
};

// One partition of a recorded produce request.
struct ProducedPartition {
  std::string topic;
  int32_t partition = 0;
  int8_t magic = -1;        // of the first message or batch; -1 when undecodable
  int32_t recordCount = 0;  // messages in the set or records in the batch
  int16_t errorCode = 0;    // what the broker answered for it
  std::vector<uint8_t> records{};
};

// One request as the broker saw it.
struct RecordedRequest {
  int32_t brokerId = 0;
  int16_t apiKey = 0;
  int16_t apiVersion = 0;
  int32_t correlationId = 0;
  std::optional<std::string> clientId;
  std::vector<uint8_t> raw;  // the whole frame, size field included
  // Metadata: nullopt for a null topic list; v0's empty list means all topics.
  std::optional<std::vector<std::string>> topics;
  bool allowAutoTopicCreation = false;  // v4+
  // Produce
  std::optional<std::string> transactionalId;
  int16_t acks = 0;
  int32_t timeoutMs = 0;
  std::vector<ProducedPartition> partitions;
  // ApiVersions v3+
  std::string clientSoftwareName, clientSoftwareVersion;
};

// What a scripted step does to the request it matches (after any delay).
enum class Fault {
  None,                // answer normally (with errorCode, if set)
  CloseInstead,        // close the connection; the request has no effect
  CloseAfterApplying,  // apply the request (store messages), then close without answering
  WrongCorrelationId,  // answer with the correlation id plus one
  TruncatedFrame,      // write the size and part of the answer, then close
  OversizedFrame,      // write a size of 0x7fffffff and the correlation id, nothing more
  OmitPartition,       // produce: answer the topic without the partition (messages stored)
};

// Applies to the next `count` requests that match api, broker, topic and partition.
//   - Produce: a non-zero errorCode is the answer for every matching partition, and nothing
//     is stored for them.
//   - Metadata: a non-zero errorCode is set on every matching topic of the answer (on the
//     matching partition when `partition` is set); without `topic` every topic matches.
// Steps are tried in the order they were added; one request consumes at most one step.
struct ScriptStep {
  std::optional<int16_t> apiKey{};     // nullopt: any API
  std::optional<int32_t> brokerId{};   // nullopt: any broker
  std::optional<std::string> topic{};  // nullopt: any topic
  std::optional<int32_t> partition{};  // nullopt: any partition
  int count = 1;
  int16_t errorCode = 0;
  std::chrono::milliseconds delay{0};
  Fault fault = Fault::None;
};

struct TopicSpec {
  std::string name;
  int32_t partitions = 1;
};

// One entry of an ApiVersions answer.
struct ApiRange {
  int16_t apiKey = 0, minVersion = 0, maxVersion = 0;
};

struct ClusterOptions {
  int brokers = 1;
  std::vector<TopicSpec> topics;
  // Named unknown topics are created (answered with code 5 once, then listed); from Metadata
  // v4 on only when the request allows it.
  bool autoCreate = false;
  int32_t autoCreatePartitions = 1;
  // Port of the first broker; the others take the following ports. 0: every port ephemeral.
  uint16_t firstPort = 0;
  // Keep every request (with its raw bytes) and every accepted message. Off for long runs.
  bool recordRequests = true;
  bool keepMessages = true;
  // Called for every accepted message, under the cluster lock, in offset order per partition.
  std::function<void(const StoredMessageView&)> onStored;
  // Called, on the connection's thread and without the lock, for every connection closed
  // because of what the client sent: a frame size below 8 or above 100 MiB, an undecodable
  // request, an unknown API or an unsupported version (a scripted close does not count).
  // `why` says which.
  std::function<void(std::string_view why)> onMalformed{};
  std::string clusterId = "test-cluster";
  // What ApiVersions answers list; empty: what is served (Produce 0-3, Metadata 0-5,
  // ApiVersions 0-3). A client such as librdkafka derives its message format from this list
  // (and from Fetch, which is never served), so a test can imitate an older release.
  std::vector<ApiRange> advertisedVersions;
  // Secured listeners that every broker opens beside its plaintext port (listener_options.h).
  std::vector<ListenerOptions> listeners{};
  // Called, on the connection's thread and without the lock, after every SASL exchange.
  std::function<void(const AuthenticationRecord&)> onAuthentication{};
};

class ClusterState;
class ConnectionServer;
class Listener;

class TestBroker {
 public:
  ~TestBroker();
  TestBroker(const TestBroker&) = delete;
  TestBroker& operator=(const TestBroker&) = delete;

  int32_t id() const { return id_; }
  uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:PORT"
  // The port and address of a secured listener by its name; 0 and "" for an unknown name.
  uint16_t port(std::string_view listener) const;
  std::string address(std::string_view listener) const;

  // Closes the listening socket and every connection, waits for their threads. The broker
  // stays in the cluster model (and in metadata answers).
  void stop();
  // Listens again on the same port. Returns false when the port cannot be bound.
  bool restart();
  bool running() const;
  // Drops every open connection (the listener stays).
  void closeConnections();
  // Connections accepted since start.
  size_t connectionsAccepted() const;

 private:
  friend class TestCluster;
  TestBroker(int32_t id, std::shared_ptr<ClusterState> state,
             const std::vector<std::shared_ptr<const Listener>>& listeners);
  // Listens on `port` (0: ephemeral) and on each secured listener's port.
  bool listen(uint16_t port, std::string* error = nullptr);

  int32_t id_;
  uint16_t port_ = 0;
  std::shared_ptr<ClusterState> state_;
  std::unique_ptr<ConnectionServer> server_;
  std::vector<std::unique_ptr<ConnectionServer>> secured_;  // in the order of the listeners
  std::vector<uint16_t> securedPorts_;
};

class TestCluster {
 public:
  // Starts every broker, each listening before this returns. Returns null (and sets `error`
  // when given) when a port cannot be bound.
  static std::unique_ptr<TestCluster> start(ClusterOptions options, std::string* error = nullptr);
  ~TestCluster();
  TestCluster(const TestCluster&) = delete;
  TestCluster& operator=(const TestCluster&) = delete;

  size_t size() const { return brokers_.size(); }
  // Brokers by index (0-based); broker ids are index + 1.
  TestBroker& broker(size_t index) { return *brokers_.at(index); }
  TestBroker& brokerById(int32_t id) { return *brokers_.at(static_cast<size_t>(id - 1)); }
  std::vector<std::string> addresses() const;
  std::string bootstrap() const;  // addresses joined by ","
  // The same for a secured listener.
  std::string bootstrap(std::string_view listener) const;

  // ---- cluster model ----
  // Adds a topic; partition p is led by broker (p mod N) + 1. Replaces an existing one.
  void addTopic(const std::string& name, int32_t partitions);
  void removeTopic(const std::string& name);
  // Moves a partition's leader; -1 leaves it without a leader (code 5 in metadata).
  void setLeader(const std::string& topic, int32_t partition, int32_t brokerId);
  std::optional<int32_t> leader(const std::string& topic, int32_t partition) const;
  // Standing error codes in metadata answers (0 clears).
  void setTopicError(const std::string& topic, int16_t code);
  void setPartitionError(const std::string& topic, int32_t partition, int16_t code);
  // Next offset that the partition will assign.
  int64_t nextOffset(const std::string& topic, int32_t partition) const;

  // ---- script ----
  void script(ScriptStep step);
  void clearScript();
  size_t scriptStepsLeft() const;

  // ---- observation ----
  std::vector<StoredMessage> messages() const;
  size_t messageCount() const;
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(int16_t apiKey) const;
  size_t requestCount(int16_t apiKey) const;
  void clearRequests();
  // Waits until at least `n` messages are stored; false on time-out.
  bool waitForMessages(size_t n, std::chrono::milliseconds timeout) const;
  bool waitForRequests(int16_t apiKey, size_t n, std::chrono::milliseconds timeout) const;
  // Secured listeners: every SASL exchange and TLS handshake so far, and the connections
  // closed because their session had ended.
  std::vector<AuthenticationRecord> authentications() const;
  std::vector<TlsRecord> tlsHandshakes() const;
  size_t expiredSessions() const;

 private:
  TestCluster() = default;
  std::shared_ptr<ClusterState> state_;
  std::vector<std::unique_ptr<TestBroker>> brokers_;
};

}  // namespace op::test
