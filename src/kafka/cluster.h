#pragma once
// Cluster: what the producer knows of the Kafka cluster and how it learns it.
//   - the seed addresses, in the order the producer was given them (already shuffled), each
//     with its own connection;
//   - the brokers learnt from metadata answers (by node id, each with its own connection);
//   - the stored topics, partitions and leaders.
// fetch() runs the metadata passes: each pass asks the seeds in order, then the learnt brokers
// (ascending node id), until one answers. Network and decode failures are collected (in the
// order tried) for the out-of-brokers text; a local refusal with code 35 is not. An answer
// listing a topic with code 3 or 5, or a partition with code 5, starts the next pass; the last
// pass's outcome stands.
//
// Thread-safety: every member may be called from several threads. The stored metadata is under
// a shared mutex (readers share it); each connection is used by one thread at a time under its
// own mutex. Connections are never destroyed before the Cluster, so a BrokerSlot pointer stays
// valid for the Cluster's life even after that broker leaves the metadata.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "kafka/broker.h"
#include "kafka/errors.h"
#include "kafka/producer_settings.h"
#include "kafka/stored_leader.h"
#include "kafka/transport.h"
#include "kafka/wire/messages.h"
#include "kafka/wire/versions.h"

namespace op::kafka {

// One broker connection and the lock that serialises its requests.
struct BrokerSlot {
  BrokerSlot(int32_t id, std::string address, const BrokerOptions& options)
      : broker(id, std::move(address), options) {}
  std::mutex mutex;
  Broker broker;
  // Set, under `mutex`, once the broker left the metadata or moved to another address: its
  // connection is closed for good, and a request that still comes to it fails with "kafka:
  // broker not connected" (a failed request, so the message is sent again to a fresh leader)
  // instead of dialling the old address.
  bool retired = false;
};

// A stored partition: its leader (-1 for none) and its metadata error code.
struct StoredPartition {
  int32_t id = 0;
  int32_t leader = -1;
  int16_t errorCode = 0;
  bool writable() const { return leader >= 0 && errorCode != code::kLeaderNotAvailable; }
};

struct StoredTopic {
  std::vector<StoredPartition> partitions;  // ascending id
  std::vector<int32_t> writable;            // ids of the writable partitions, ascending
};

// The result of applying one metadata answer: whether the next pass is due, and the error of
// the last topic that came with a code other than 0 and 5.
struct AnswerOutcome {
  bool retry = false;
  std::optional<Error> error;
};

// Pauses between passes; returns false to abandon the fetch (the refresh does so at close).
using PassPause = std::function<bool(std::chrono::nanoseconds)>;

class Cluster {
 public:
  // `seeds` in the order every pass tries them. Connections measure their deadlines on `clock`
  // and come from `transport` (null: TCP sockets); both must outlive the Cluster.
  Cluster(std::vector<std::string> seeds, const producerSettings& settings,
          Clock& clock = systemClock(), Transport* transport = nullptr);
  ~Cluster();
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;

  // The metadata of all topics (or, without full metadata, of the stored ones). Success, the
  // out-of-brokers failure, or a topic's error code.
  Result<void> fetchAll(const PassPause& pause);
  // The metadata of one topic, asking the broker to create it where the request carries the
  // topic-creation flag and the settings allow it.
  Result<void> fetchTopic(std::string_view topic, const PassPause& pause);

  // Stores one answer. `allTopics`: the answer describes every topic and broker, so what it
  // does not list is forgotten.
  AnswerOutcome apply(const wire::MetadataResponse& answer, bool allTopics);

  enum class Choice { Chosen, UnknownTopic, NoWritable };
  // Picks one of the topic's writable partitions with `uniform` (an integer in [0, n)).
  Choice choosePartition(std::string_view topic, const std::function<uint64_t(uint64_t)>& uniform,
                         int32_t& partition) const;
  // The stored leader of a partition: code 3 for an unknown topic or partition, code 5 when it
  // has no leader or its leader is not a known broker.
  Result<BrokerSlot*> leader(std::string_view topic, int32_t partition) const;
  // The stored partitions whose leader is `slot`, as (topic, partition id).
  std::vector<std::pair<std::string, int32_t>> partitionsLedBy(const BrokerSlot& slot) const;

  // The stored partitions of a topic with their leaders; nullopt for a topic not stored.
  std::optional<std::vector<StoredLeader>> storedLeaders(std::string_view topic) const;

  // Closes every connection without waiting, and wipes the SASL password (no connection is
  // opened after this).
  void closeAll();

 private:
  Result<void> fetch(const wire::MetadataRequest& request, bool allTopics, const PassPause& pause);
  // One pass: nullopt when nobody answered (the failures are in `collected`).
  std::optional<AnswerOutcome> pass(const wire::MetadataRequest& request, bool allTopics,
                                    std::vector<Error>& collected);
  std::vector<BrokerSlot*> learntBrokers() const;
  // Brokers that left the metadata or changed address (or every broker, at closing): their
  // connections are closed for good, outside the metadata lock.
  void retire(std::vector<BrokerSlot*>& gone);

  producerSettings settings_;  // without the password: that is in sasl_ alone
  std::shared_ptr<SaslSettings> sasl_;
  BrokerOptions options_;
  wire::RequestVersions versions_;
  std::vector<std::unique_ptr<BrokerSlot>> seeds_;

  mutable std::shared_mutex mutex_;  // guards everything below
  std::map<int32_t, BrokerSlot*> brokers_;
  std::map<std::string, StoredTopic, std::less<>> topics_;
  std::vector<std::unique_ptr<BrokerSlot>> owned_;  // every learnt slot ever made
};

}  // namespace op::kafka
