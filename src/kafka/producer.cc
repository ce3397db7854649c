#include "kafka/producer.h"

#include <atomic>
#include <map>
#include <utility>

#include "common/random_source.h"
#include "kafka/breaker.h"
#include "kafka/cluster.h"
#include "kafka/route.h"
#include "kafka/tls_transport.h"
#include "kafka/wire/records.h"
#include "kafka/wire/versions.h"

namespace op::kafka {
namespace {

// The longest topic name a request can carry: its length is a signed 16-bit field.
constexpr size_t kMaxTopicNameBytes = 0x7fff;

bool retriableCode(int16_t c) {
  switch (c) {
    case code::kCorruptMessage:
    case code::kUnknownTopicOrPartition:
    case code::kLeaderNotAvailable:
    case code::kNotLeaderForPartition:
    case code::kRequestTimedOut:
    case code::kNotEnoughReplicas:
    case code::kNotEnoughReplicasAfterAppend:
      return true;
    default:
      return false;
  }
}

// Failures of a request as a whole: the connection is closed and the message may be re-sent.
bool requestFailure(const Error& e) {
  return e.kind == ErrorKind::Network || e.kind == ErrorKind::Decode;
}

// Opening goes on when the first fetch ends with one of these codes: part of the cluster may
// be down or closed to us, which later sends will show.
bool toleratedAtOpening(const Error& e) {
  if (e.kind != ErrorKind::Broker) return false;
  switch (e.code) {
    case code::kLeaderNotAvailable:
    case code::kReplicaNotAvailable:
    case code::kTopicAuthorizationFailed:
    case code::kClusterAuthorizationFailed:
      return true;
    default:
      return false;
  }
}

struct TopicState {
  explicit TopicState(Clock& clock) : guard(clock) {}
  LookupGuard guard;  // in front of the topic's partition lookups
  std::map<int32_t, Route> routes;
};

class Producer final : public kafkaProducer {
 public:
  Producer(std::vector<std::string> seeds, const producerSettings& settings, Clock& clock,
           std::function<uint64_t(uint64_t)> uniform, Transport* transport,
           std::shared_ptr<const TlsContext> tls)
      : settings_(settings),
        clock_(clock),
        uniform_(std::move(uniform)),
        versions_(wire::selectVersions(settings.Version)),
        ownTransport_(transport ? nullptr : socketTransport(clock, settings.ReadTimeout)),
        tlsTransport_(tls ? tlsTransport(transport ? *transport : *ownTransport_, std::move(tls))
                          : nullptr),
        cluster_(std::move(seeds), settings, clock,
                 tlsTransport_ ? tlsTransport_.get()
                 : transport   ? transport
                               : ownTransport_.get()),
        sleep_([this](std::chrono::nanoseconds d) {
          clock_.sleepFor(d);
          return true;
        }) {
    // The cluster holds the one copy of the password that the connections use.
    settings_.Security.sasl.password.wipe();
  }

  ~Producer() override { close(); }

  Result<void> open() {
    auto fetched = cluster_.fetchAll(sleep_);
    if (!fetched && !toleratedAtOpening(fetched.error())) {
      cluster_.closeAll();
      return std::unexpected(fetched.error());
    }
    if (settings_.MetadataRefreshFrequency > std::chrono::nanoseconds::zero()) {
      // The periodic all-topics fetch; the clock stops it at once at close, also between the
      // passes of a fetch under way. Its failures are not reported.
      refresher_ =
          clock_.every(settings_.MetadataRefreshFrequency,
                       [this](const TimerPause& pause) { (void)cluster_.fetchAll(pause); });
    }
    return {};
  }

  Result<Delivered> send(std::string_view topic, std::string_view value) override {
    inFlight_.fetch_add(1);
    Result<Delivered> result =
        closing_.load() ? std::unexpected(shuttingDown()) : deliver(topic, value);
    if (inFlight_.fetch_sub(1) == 1 && closing_.load()) inFlight_.notify_all();
    return result;
  }

  std::optional<std::vector<StoredLeader>> storedLeaders(std::string_view topic) const override {
    return cluster_.storedLeaders(topic);
  }

  Result<void> close() override {
    if (closed_.exchange(true)) return {};
    closing_.store(true);
    for (int n = inFlight_.load(); n != 0; n = inFlight_.load())
      inFlight_.wait(n);
    refresher_.reset();
    cluster_.closeAll();
    return {};
  }

 private:
  Result<Delivered> deliver(std::string_view topic, std::string_view value) {
    if (wire::messageSize(settings_.Version, value.size()) >
        static_cast<uint64_t>(settings_.MaxMessageBytes)) {
      return std::unexpected(brokerError(code::kMessageTooLarge));
    }

    TopicState& ts = topicState(topic);
    if (!ts.guard.allow()) return std::unexpected(breakerOpen());
    auto chosen = choosePartition(topic);
    if (!chosen) {
      ts.guard.failed();
      return std::unexpected(std::move(chosen.error()));
    }
    ts.guard.succeeded();
    const int32_t partition = *chosen;
    Route& route = routeOf(ts, partition);

    // At most RetryMax + 1 sends, all to the same partition.
    for (int64_t sent = 0;; ++sent) {
      auto leader = leaderFor(topic, partition, route);
      if (!leader) return std::unexpected(std::move(leader.error()));

      auto outcome = produce(**leader, topic, partition, value);
      if (outcome) return Delivered{partition, *outcome};
      Error& err = outcome.error();
      if (!requestFailure(err) && !(err.kind == ErrorKind::Broker && retriableCode(err.code))) {
        return std::unexpected(std::move(err));
      }
      const Route::Failure failure = Route::failureAfter(sent, settings_.RetryMax);
      route.sendFailed(failure);
      if (failure == Route::Failure::NoResends) distrust(**leader);
      if (failure != Route::Failure::SendsLeft) return std::unexpected(std::move(err));
    }
  }

  // After a failure with retry limit 0: every partition led by the same broker pauses and
  // fetches its topic before its next send, those never sent to included.
  void distrust(const BrokerSlot& broker) {
    for (auto& [name, ts] : topics_) {
      for (auto& [partition, route] : ts.routes) {
        if (route.leader() == &broker) route.distrust();
      }
    }
    for (const auto& [topic, partition] : cluster_.partitionsLedBy(broker)) {
      Route& route = routeOf(topicState(topic), partition);
      if (route.leader() == nullptr) route.distrust();
    }
  }

  Route& routeOf(TopicState& ts, int32_t partition) {
    return ts.routes.try_emplace(partition, clock_).first->second;
  }

  TopicState& topicState(std::string_view topic) {
    auto it = topics_.find(topic);
    if (it == topics_.end()) it = topics_.try_emplace(std::string(topic), clock_).first;
    return it->second;
  }

  // The partition for a keyless message: uniform among the writable ones, after fetching the
  // topic's metadata when none is known.
  Result<int32_t> choosePartition(std::string_view topic) {
    // A name longer than a request's 16-bit string length can carry could not be encoded; the
    // broker would refuse it as invalid anyway (its own limit is far lower).
    if (topic.empty() || topic.size() > kMaxTopicNameBytes)
      return std::unexpected(brokerError(code::kInvalidTopic));
    int32_t partition = -1;
    auto choice = cluster_.choosePartition(topic, uniform_, partition);
    if (choice != Cluster::Choice::Chosen) {
      auto fetched = cluster_.fetchTopic(topic, sleep_);
      if (!fetched) return std::unexpected(std::move(fetched.error()));
      choice = cluster_.choosePartition(topic, uniform_, partition);
    }
    switch (choice) {
      case Cluster::Choice::Chosen:
        return partition;
      case Cluster::Choice::UnknownTopic:
        return std::unexpected(brokerError(code::kUnknownTopicOrPartition));
      case Cluster::Choice::NoWritable:
        break;
    }
    return std::unexpected(brokerError(code::kLeaderNotAvailable));
  }

  // The partition's leader: the route's own, or a lookup as the route says (route.h).
  Result<BrokerSlot*> leaderFor(std::string_view topic, int32_t partition, Route& route) {
    if (BrokerSlot* leader = route.leader()) return leader;
    if (route.pauseFirst()) clock_.sleepFor(settings_.RetryBackoff);
    if (!route.lookupAllowed()) {
      route.refused();
      return std::unexpected(breakerOpen());
    }
    auto found =
        route.fetchFirst() ? fetchedLeader(topic, partition) : storedLeader(topic, partition);
    if (!found) {
      route.lookupFailed();
      return found;
    }
    route.found(**found);
    return found;
  }

  // The leader that the stored metadata names, or, when it names none, the fetched one.
  Result<BrokerSlot*> storedLeader(std::string_view topic, int32_t partition) {
    auto stored = cluster_.leader(topic, partition);
    return stored ? stored : fetchedLeader(topic, partition);
  }

  // The leader after a fresh fetch of the topic's metadata.
  Result<BrokerSlot*> fetchedLeader(std::string_view topic, int32_t partition) {
    if (auto fetched = cluster_.fetchTopic(topic, sleep_); !fetched) {
      return std::unexpected(std::move(fetched.error()));
    }
    return cluster_.leader(topic, partition);
  }

  // One produce request with the message, stamped now. The base offset, or the failure.
  Result<int64_t> produce(BrokerSlot& slot, std::string_view topic, int32_t partition,
                          std::string_view value) {
    records_.clear();
    int64_t stamp =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock_.wallNow().time_since_epoch())
            .count();
    if (versions_.recordFormat >= 2) {
      wire::appendRecordBatch(records_, stamp, value);
    } else {
      wire::appendMessageSet(records_, versions_.recordFormat, stamp, value);
    }
    wire::ProduceRequest request;
    request.acks = settings_.RequiredAcks;
    request.timeoutMs = static_cast<int32_t>(settings_.ProduceTimeout.count());
    request.topic = topic;
    request.partition = partition;
    request.records = records_;

    std::lock_guard lock(slot.mutex);
    if (slot.retired) return std::unexpected(brokerNotConnected());
    auto response = slot.broker.producePartition(request, versions_.produce);
    if (!response) {
      if (requestFailure(response.error())) slot.broker.close();
      return std::unexpected(std::move(response.error()));
    }
    if (!*response) return std::unexpected(incompleteResponse());
    const wire::ProducePartitionResponse& p = **response;
    if (p.errorCode != code::kNone) return std::unexpected(brokerError(p.errorCode));
    return p.baseOffset;
  }

  producerSettings settings_;
  Clock& clock_;
  std::function<uint64_t(uint64_t)> uniform_;
  wire::RequestVersions versions_;
  std::unique_ptr<Transport> ownTransport_;  // TCP sockets, unless the caller gave a transport
  std::unique_ptr<Transport> tlsTransport_;  // over the one above, with TLS settings
  Cluster cluster_;
  PassPause sleep_;

  // Sending thread only.
  std::map<std::string, TopicState, std::less<>> topics_;
  std::vector<uint8_t> records_;

  std::atomic<bool> closing_{false};
  std::atomic<bool> closed_{false};
  std::atomic<int> inFlight_{0};

  std::unique_ptr<PeriodicTimer> refresher_;
};

// Opening over `transport`, or over TCP sockets when it is null.
Result<std::unique_ptr<kafkaProducer>> openOver(const std::vector<std::string>& brokers,
                                                const producerSettings& settings, Clock& clock,
                                                std::function<uint64_t(uint64_t)> uniform,
                                                Transport* transport) {
  if (auto valid = settings.validate(); !valid) return std::unexpected(valid.error());
  if (brokers.empty()) {
    return std::unexpected(invalidConfig("You must provide at least one broker address"));
  }

  // A fresh random order of the addresses at each opening (Fisher-Yates).
  std::vector<std::string> seeds = brokers;
  for (size_t i = seeds.size(); i > 1; --i) {
    std::swap(seeds[i - 1], seeds[uniform(i)]);
  }

  // Certificates and keys are loaded once, here, before any connection.
  std::shared_ptr<const TlsContext> tls;
  if (settings.Security.tlsInUse()) {
    auto made = makeTlsContext(settings.Security.tls);
    if (!made) return std::unexpected(made.error());
    tls = std::move(*made);
  }

  auto producer = std::make_unique<Producer>(std::move(seeds), settings, clock, std::move(uniform),
                                             transport, std::move(tls));
  if (auto opened = producer->open(); !opened) return std::unexpected(opened.error());
  return std::unique_ptr<kafkaProducer>(std::move(producer));
}

}  // namespace

Result<std::unique_ptr<kafkaProducer>> openProducer(const std::vector<std::string>& brokers,
                                                    const producerSettings& settings,
                                                    Clock& clock) {
  return openProducer(brokers, settings, clock, &op::uniform);
}

Result<std::unique_ptr<kafkaProducer>> openProducer(const std::vector<std::string>& brokers,
                                                    const producerSettings& settings, Clock& clock,
                                                    std::function<uint64_t(uint64_t)> uniform) {
  return openOver(brokers, settings, clock, std::move(uniform), nullptr);
}

Result<std::unique_ptr<kafkaProducer>> openProducer(const std::vector<std::string>& brokers,
                                                    const producerSettings& settings, Clock& clock,
                                                    std::function<uint64_t(uint64_t)> uniform,
                                                    Transport& transport) {
  return openOver(brokers, settings, clock, std::move(uniform), &transport);
}

}  // namespace op::kafka
