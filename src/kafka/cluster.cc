#include "kafka/cluster.h"

#include <algorithm>
#include <utility>

namespace op::kafka {
namespace {

BrokerOptions brokerOptions(const producerSettings& s, Clock& clock, Transport* transport,
                            std::shared_ptr<const SaslSettings> sasl) {
  BrokerOptions o;
  o.sasl = std::move(sasl);
  o.clock = &clock;
  o.transport = transport;
  o.version = s.Version;
  o.clientId = s.ClientID;
  o.dialTimeout = s.DialTimeout;
  o.readTimeout = s.ReadTimeout;
  o.writeTimeout = s.WriteTimeout;
  o.apiVersionsRequest = s.ApiVersionsRequest;
  return o;
}

// "host:port", with brackets around an IPv6 host.
std::string joinHostPort(const std::string& host, int32_t port) {
  bool v6 = host.find(':') != std::string::npos;
  std::string out = v6 ? "[" + host + "]" : host;
  out += ':';
  out += std::to_string(port);
  return out;
}

// A request refused here (the protocol version does not allow it): nothing was written.
bool isLocalRefusal(const Error& e) {
  return e.kind == ErrorKind::Refused;
}

}  // namespace

Cluster::Cluster(std::vector<std::string> seeds, const producerSettings& settings, Clock& clock,
                 Transport* transport)
    : settings_(settings),
      sasl_(settings.Security.saslInUse() ? std::make_shared<SaslSettings>(settings.Security.sasl)
                                          : nullptr),
      options_(brokerOptions(settings, clock, transport, sasl_)),
      versions_(wire::selectVersions(settings.Version)) {
  settings_.Security.sasl.password.wipe();
  seeds_.reserve(seeds.size());
  for (auto& address : seeds) {
    seeds_.push_back(std::make_shared<BrokerSlot>(-1, std::move(address), options_));
  }
}

Cluster::~Cluster() {
  closeAll();
}

Result<void> Cluster::fetchAll(const PassPause& pause) {
  wire::MetadataRequest request;
  if (!settings_.MetadataFull) {
    std::shared_lock lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, topic] : topics_)
      names.push_back(name);
    request.topics = std::move(names);
  }
  return fetch(request, settings_.MetadataFull, pause);
}

Result<void> Cluster::fetchTopic(std::string_view topic, const PassPause& pause) {
  wire::MetadataRequest request;
  request.topics = std::vector<std::string>{std::string(topic)};
  request.allowAutoTopicCreation = versions_.metadataAutoCreate && settings_.AllowAutoTopicCreation;
  return fetch(request, false, pause);
}

Result<void> Cluster::fetch(const wire::MetadataRequest& request, bool allTopics,
                            const PassPause& pause) {
  std::vector<Error> collected;
  Result<void> result;
  for (int64_t passNo = 0; passNo <= settings_.MetadataRetryMax; ++passNo) {
    if (passNo > 0 && !pause(settings_.MetadataRetryBackoff)) break;
    collected.clear();
    auto outcome = pass(request, allTopics, collected);
    if (!outcome) {
      result = std::unexpected(outOfBrokers(collected));
      continue;
    }
    result = outcome->error ? Result<void>(std::unexpected(*outcome->error)) : Result<void>();
    if (!outcome->retry) break;
  }
  return result;
}

std::optional<AnswerOutcome> Cluster::pass(const wire::MetadataRequest& request, bool allTopics,
                                           std::vector<Error>& collected) {
  // The seeds in their order, then the learnt brokers; the list holds each slot for the pass,
  // also one that an answer applied meanwhile retires.
  std::vector<BrokerSlotRef> candidates = seeds_;
  for (BrokerSlotRef& learnt : learntBrokers())
    candidates.push_back(std::move(learnt));

  // Each candidate is asked at most once: one that fails is set aside for the rest of the pass.
  for (const BrokerSlotRef& slot : candidates) {
    Result<wire::MetadataResponse> answer;
    {
      std::lock_guard lock(slot->mutex);
      // Retired by an answer that another thread applied after the candidates were listed.
      if (slot->retired) continue;
      answer = slot->broker.metadata(request, versions_.metadata);
      if (!answer && !isLocalRefusal(answer.error())) slot->broker.close();
    }
    if (answer) return apply(*answer, allTopics);
    if (!isLocalRefusal(answer.error())) collected.push_back(std::move(answer.error()));
  }
  return std::nullopt;
}

std::vector<BrokerSlotRef> Cluster::learntBrokers() const {
  std::shared_lock lock(mutex_);
  std::vector<BrokerSlotRef> out;
  out.reserve(brokers_.size());
  for (const auto& [id, slot] : brokers_)
    out.push_back(slot);
  return out;
}

AnswerOutcome Cluster::apply(const wire::MetadataResponse& answer, bool allTopics) {
  AnswerOutcome outcome;
  std::vector<BrokerSlotRef> gone;
  {
    std::unique_lock lock(mutex_);

    // Brokers: the answer's list replaces the stored one. A known id at its known address keeps
    // its connection; a new id, or a known one at another address, gets a new one; the brokers
    // it does not list are dropped.
    std::map<int32_t, BrokerSlotRef> listed;
    for (const auto& b : answer.brokers) {
      std::string address = joinHostPort(b.host, b.port);
      if (listed.contains(b.nodeId)) continue;  // a repeated id: its first entry stands
      auto it = brokers_.find(b.nodeId);
      if (it != brokers_.end() && it->second->broker.address() == address) {
        listed.emplace(b.nodeId, std::move(it->second));
        brokers_.erase(it);
        continue;
      }
      listed.emplace(b.nodeId,
                     std::make_shared<BrokerSlot>(b.nodeId, std::move(address), options_));
    }
    for (auto& [id, slot] : brokers_)
      gone.push_back(std::move(slot));
    brokers_ = std::move(listed);
    if (allTopics) topics_.clear();

    for (const auto& t : answer.topics) {
      topics_.erase(t.name);
      switch (t.errorCode) {
        case code::kNone:
          break;
        case code::kLeaderNotAvailable:
          // Being created or electing: store what it lists and ask again.
          outcome.retry = true;
          break;
        case code::kUnknownTopicOrPartition:
          outcome.retry = true;
          outcome.error = brokerError(t.errorCode);
          continue;
        default:
          outcome.error = brokerError(t.errorCode);
          continue;
      }
      StoredTopic stored;
      stored.partitions.reserve(t.partitions.size());
      for (const auto& p : t.partitions) {
        if (p.errorCode == code::kLeaderNotAvailable) outcome.retry = true;
        stored.partitions.push_back({p.partition, p.leader, p.errorCode});
      }
      std::sort(stored.partitions.begin(), stored.partitions.end(),
                [](const auto& a, const auto& b) { return a.id < b.id; });
      for (const auto& p : stored.partitions) {
        if (p.writable()) stored.writable.push_back(p.id);
      }
      topics_.insert_or_assign(t.name, std::move(stored));
    }
  }
  retire(gone);
  return outcome;
}

void Cluster::retire(const std::vector<BrokerSlotRef>& gone) {
  for (const BrokerSlotRef& slot : gone) {
    std::lock_guard lock(slot->mutex);
    slot->retired = true;
    slot->broker.close();
  }
}

Cluster::Choice Cluster::choosePartition(std::string_view topic,
                                         const std::function<uint64_t(uint64_t)>& uniform,
                                         int32_t& partition) const {
  std::shared_lock lock(mutex_);
  auto it = topics_.find(topic);
  if (it == topics_.end()) return Choice::UnknownTopic;
  const auto& writable = it->second.writable;
  if (writable.empty()) return Choice::NoWritable;
  partition = writable[writable.size() == 1 ? 0 : uniform(writable.size())];
  return Choice::Chosen;
}

Result<BrokerSlotRef> Cluster::leader(std::string_view topic, int32_t partition) const {
  std::shared_lock lock(mutex_);
  auto it = topics_.find(topic);
  if (it == topics_.end()) return std::unexpected(brokerError(code::kUnknownTopicOrPartition));
  const auto& partitions = it->second.partitions;
  auto p = std::lower_bound(partitions.begin(), partitions.end(), partition,
                            [](const StoredPartition& sp, int32_t id) { return sp.id < id; });
  if (p == partitions.end() || p->id != partition) {
    return std::unexpected(brokerError(code::kUnknownTopicOrPartition));
  }
  if (!p->writable()) return std::unexpected(brokerError(code::kLeaderNotAvailable));
  auto b = brokers_.find(p->leader);
  if (b == brokers_.end()) return std::unexpected(brokerError(code::kLeaderNotAvailable));
  return b->second;
}

std::optional<std::vector<StoredLeader>> Cluster::storedLeaders(std::string_view topic) const {
  std::shared_lock lock(mutex_);
  auto it = topics_.find(topic);
  if (it == topics_.end()) return std::nullopt;
  std::vector<StoredLeader> leaders;
  for (const StoredPartition& p : it->second.partitions) {
    StoredLeader entry{.partition = p.id, .leader = -1, .address = {}, .errorCode = p.errorCode};
    if (auto b = brokers_.find(p.leader); p.leader >= 0 && b != brokers_.end()) {
      entry.leader = p.leader;
      entry.address = b->second->broker.address();  // fixed for the slot's life
    }
    leaders.push_back(std::move(entry));
  }
  return leaders;
}

std::vector<std::pair<std::string, int32_t>> Cluster::partitionsLedBy(
    const BrokerSlot& slot) const {
  std::vector<std::pair<std::string, int32_t>> led;
  std::shared_lock lock(mutex_);
  auto b = brokers_.find(slot.broker.id());
  if (b == brokers_.end() || b->second.get() != &slot) return led;
  for (const auto& [name, topic] : topics_) {
    for (const StoredPartition& p : topic.partitions) {
      if (p.leader == slot.broker.id()) led.emplace_back(name, p.id);
    }
  }
  return led;
}

void Cluster::closeAll() {
  // The slots that left the metadata were retired then; those that sends still hold are
  // closed already.
  std::vector<BrokerSlotRef> all = seeds_;
  {
    std::shared_lock lock(mutex_);
    for (const auto& [id, slot] : brokers_)
      all.push_back(slot);
  }
  retire(all);
  if (sasl_) sasl_->password.wipe();
}

size_t Cluster::listedBrokers() const {
  std::shared_lock lock(mutex_);
  return brokers_.size();
}

}  // namespace op::kafka
