/*
 * Keeps the current picture of topics, partitions and brokers, refreshes it from metadata answers,
 * and serves lookups from it. A refresh runs fetch(), then pass(), which asks seeds and learnt
 * brokers in turn, then apply(), which stores the first answer. The stored maps are guarded by
 * mutex_, while each broker connection has the mutex of its slot; mutex_ is released before a
 * slot's mutex is taken. Replaced slots stay in owned_, so raw slot pointers handed out earlier
 * remain valid while the cluster lives.
 */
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
  // A colon in the host marks an IPv6 literal: `::1` with port 9092 becomes `[::1]:9092`.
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
  // The brokers use the copy held by sasl_, made above, so the one in settings_ is no longer
  // needed.
  settings_.Security.sasl.password.wipe();
  seeds_.reserve(seeds.size());
  for (auto& address : seeds) {
    seeds_.push_back(std::make_unique<BrokerSlot>(-1, std::move(address), options_));
  }
}

Cluster::~Cluster() {
  closeAll();
}

Result<void> Cluster::fetchAll(const PassPause& pause) {
  wire::MetadataRequest request;
  if (!settings_.MetadataFull) {
    // Names are copied under the lock, which ends with this block, so that no lookup waits for the
    // network.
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
  // Passes false because the answer covers one topic; with true, apply() would clear the others
  // and drop unlisted brokers.
  return fetch(request, false, pause);
}

Result<void> Cluster::fetch(const wire::MetadataRequest& request, bool allTopics,
                            const PassPause& pause) {
  std::vector<Error> collected;
  Result<void> result;
  for (int64_t passNo = 0; passNo <= settings_.MetadataRetryMax; ++passNo) {
    // A limit of 3 allows four passes, with a pause before each but the first. If pause() returns
    // false, the last pass's result stands.
    if (passNo > 0 && !pause(settings_.MetadataRetryBackoff)) break;
    collected.clear();
    auto outcome = pass(request, allTopics, collected);
    if (!outcome) {
      result = std::unexpected(outOfBrokers(collected));
      continue;
    }
    // A retry flag without an error yields success, so a topic still electing a leader is not a
    // failure once the passes run out.
    result = outcome->error ? Result<void>(std::unexpected(*outcome->error)) : Result<void>();
    if (!outcome->retry) break;
  }
  return result;
}

std::optional<AnswerOutcome> Cluster::pass(const wire::MetadataRequest& request, bool allTopics,
                                           std::vector<Error>& collected) {
  std::vector<BrokerSlot*> candidates;
  candidates.reserve(seeds_.size());
  for (auto& seed : seeds_)
    candidates.push_back(seed.get());
  for (BrokerSlot* learnt : learntBrokers())
    candidates.push_back(learnt);

  // Each candidate is asked at most once: one that fails is set aside for the rest of the pass.
  for (BrokerSlot* slot : candidates) {
    Result<wire::MetadataResponse> answer;
    {
      std::lock_guard lock(slot->mutex);
      // Retired by an answer that another thread applied after the candidates were listed.
      if (slot->retired) continue;
      answer = slot->broker.metadata(request, versions_.metadata);
      // A failed broker keeps its error until close(), so closing here lets a later pass dial it
      // again. A local refusal leaves the connection open.
      if (!answer && !isLocalRefusal(answer.error())) slot->broker.close();
    }
    // Called with the slot's mutex released: apply() may retire this very slot, and retire() locks
    // it.
    if (answer) return apply(*answer, allTopics);
    if (!isLocalRefusal(answer.error())) collected.push_back(std::move(answer.error()));
  }
  return std::nullopt;
}

std::vector<BrokerSlot*> Cluster::learntBrokers() const {
  std::shared_lock lock(mutex_);
  std::vector<BrokerSlot*> out;
  out.reserve(brokers_.size());
  for (const auto& [id, slot] : brokers_)
    out.push_back(slot);
  return out;
}

AnswerOutcome Cluster::apply(const wire::MetadataResponse& answer, bool allTopics) {
  AnswerOutcome outcome;
  std::vector<BrokerSlot*> gone;
  {
    std::unique_lock lock(mutex_);

    // Brokers: new ids join, a changed address gets a new connection; an all-topics answer
    // also drops the brokers it does not list.
    std::map<int32_t, BrokerSlot*> listed;
    for (const auto& b : answer.brokers) {
      std::string address = joinHostPort(b.host, b.port);
      auto it = brokers_.find(b.nodeId);
      if (it != brokers_.end() && it->second->broker.address() == address) {
        listed[b.nodeId] = it->second;
        continue;
      }
      if (it != brokers_.end()) gone.push_back(it->second);
      owned_.push_back(std::make_unique<BrokerSlot>(b.nodeId, std::move(address), options_));
      listed[b.nodeId] = owned_.back().get();
    }
    if (allTopics) {
      for (const auto& [id, slot] : brokers_) {
        if (!listed.contains(id)) gone.push_back(slot);
      }
      brokers_ = std::move(listed);
      topics_.clear();
    } else {
      for (const auto& [id, slot] : listed)
        brokers_[id] = slot;
    }

    for (const auto& t : answer.topics) {
      // Erased first, so a topic that comes back with an error is no longer stored and lookups
      // report it as unknown.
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
      // leader() finds partitions by binary search, which needs this order.
      std::sort(stored.partitions.begin(), stored.partitions.end(),
                [](const auto& a, const auto& b) { return a.id < b.id; });
      for (const auto& p : stored.partitions) {
        if (p.writable()) stored.writable.push_back(p.id);
      }
      topics_.insert_or_assign(t.name, std::move(stored));
    }
  }
  // Outside mutex_, because retire() waits for a slot whose request may be in progress, and
  // lookups would wait with it.
  retire(gone);
  return outcome;
}

void Cluster::retire(std::vector<BrokerSlot*>& gone) {
  for (BrokerSlot* slot : gone) {
    std::lock_guard lock(slot->mutex);
    // Set under the slot's mutex, so pass() sees it before using a slot that it listed earlier.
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
  // `uniform` gets the count n and must return less than n: for writable ids 0, 2, 5 a result of 1
  // picks partition 2. A single choice needs no draw.
  partition = writable[writable.size() == 1 ? 0 : uniform(writable.size())];
  return Choice::Chosen;
}

Result<BrokerSlot*> Cluster::leader(std::string_view topic, int32_t partition) const {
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
  // The partition may name a leader that no stored broker entry covers; that counts as having no
  // leader.
  auto b = brokers_.find(p->leader);
  if (b == brokers_.end()) return std::unexpected(brokerError(code::kLeaderNotAvailable));
  // The pointer outlives the lock, but the slot may be retired before the caller uses it.
  return b->second;
}

std::optional<std::vector<StoredLeader>> Cluster::storedLeaders(std::string_view topic) const {
  std::shared_lock lock(mutex_);
  auto it = topics_.find(topic);
  if (it == topics_.end()) return std::nullopt;
  std::vector<StoredLeader> leaders;
  for (const StoredPartition& p : it->second.partitions) {
    StoredLeader entry{.partition = p.id, .leader = -1, .address = {}, .errorCode = p.errorCode};
    // A leader whose broker is not stored is reported as -1 with an empty address, like no leader
    // at all.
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
  // Compared by pointer as well as id: after an address change the old slot shares the id but
  // leads nothing.
  if (b == brokers_.end() || b->second != &slot) return led;
  for (const auto& [name, topic] : topics_) {
    for (const StoredPartition& p : topic.partitions) {
      if (p.leader == slot.broker.id()) led.emplace_back(name, p.id);
    }
  }
  return led;
}

void Cluster::closeAll() {
  std::vector<BrokerSlot*> all;
  for (auto& seed : seeds_)
    all.push_back(seed.get());
  {
    std::shared_lock lock(mutex_);
    for (auto& slot : owned_)
      all.push_back(slot.get());
  }
  // retire() takes each slot's mutex, so a request in progress finishes before its connection
  // closes. The password is wiped after that because authentication reads it through the shared
  // settings.
  retire(all);
  if (sasl_) sasl_->password.wipe();
}

}  // namespace op::kafka
