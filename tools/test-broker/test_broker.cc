#include "test-broker/test_broker.h"

#include <algorithm>

#include "test-broker/cluster_state.h"
#include "test-broker/connection_server.h"
#include "test-broker/listener.h"

namespace op::test {

// ---- TestBroker ----

TestBroker::TestBroker(int32_t id, std::shared_ptr<ClusterState> state,
                       const std::vector<std::shared_ptr<const Listener>>& listeners)
    : id_(id), state_(std::move(state)), server_(std::make_unique<ConnectionServer>(*state_, id)) {
  for (size_t i = 0; i < listeners.size(); ++i) {
    secured_.push_back(
        std::make_unique<ConnectionServer>(*state_, id, listeners[i], static_cast<int>(i)));
    // Broker ids start at 1, so with firstPort 9100 broker 3 gets 9102. A 0 stays 0 for every
    // broker, and listen() replaces it with the port that was bound.
    const uint16_t first = listeners[i]->options().firstPort;
    securedPorts_.push_back(first == 0 ? 0 : static_cast<uint16_t>(first + id - 1));
  }
}

TestBroker::~TestBroker() {
  stop();
}

bool isValidTopicName(std::string_view name) {
  // A name of 249 characters passes, one of 250 does not. "." and ".." need their own test because
  // the dot is an allowed character.
  if (name.empty() || name.size() > 249 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::string TestBroker::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}

uint16_t TestBroker::port(std::string_view listener) const {
  // The options and secured_ were filled from the same list in the same order, so the position of
  // the name is also the index of the port. An unknown name gives 0, which address() turns into an
  // empty text.
  for (size_t i = 0; i < secured_.size(); ++i) {
    if (state_->options.listeners[i].name == listener) return securedPorts_[i];
  }
  return 0;
}

std::string TestBroker::address(std::string_view listener) const {
  const uint16_t p = port(listener);
  return p == 0 ? "" : "127.0.0.1:" + std::to_string(p);
}

bool TestBroker::listen(uint16_t port, std::string* error) {
  std::string why;
  uint16_t bound = server_->start(port, why);
  if (bound == 0) {
    if (error) *error = why;
    return false;
  }
  // The bound port is kept, not the requested one, so restart() comes back at the same address
  // even when the first start asked for port 0.
  port_ = bound;
  for (size_t i = 0; i < secured_.size(); ++i) {
    bound = secured_[i]->start(securedPorts_[i], why);
    if (bound == 0) {
      if (error) *error = state_->options.listeners[i].name + ": " + why;
      // Takes down the plain server and the listeners already started, so a failed call leaves no
      // half-open broker.
      stop();
      return false;
    }
    securedPorts_[i] = bound;
  }
  return true;
}

void TestBroker::stop() {
  server_->stop();
  for (auto& s : secured_)
    s->stop();
}
bool TestBroker::restart() {
  // Does nothing on a running broker. Otherwise it reuses the ports of the last listen(), which
  // keeps the addresses published in the cluster state valid; the reason for a failure is not
  // reported, only false.
  return running() || listen(port_);
}
bool TestBroker::running() const {
  // The plain server stands for the whole broker, since listen() and stop() treat it and the
  // listeners together.
  return server_->running();
}
void TestBroker::closeConnections() {
  server_->closeConnections();
}
size_t TestBroker::connectionsAccepted() const {
  // Counts the plain port's connections, not those of the listeners.
  return server_->accepted();
}

// ---- TestCluster ----

std::unique_ptr<TestCluster> TestCluster::start(ClusterOptions options, std::string* error) {
  std::unique_ptr<TestCluster> cluster(new TestCluster());
  // Zero or a negative number of brokers still gives one. These values are copied here because
  // options is moved into the state further down.
  const int count = std::max(options.brokers, 1);
  const uint16_t firstPort = options.firstPort;
  const auto topics = options.topics;
  std::vector<std::shared_ptr<const Listener>> listeners;
  for (const auto& l : options.listeners) {
    std::string why;
    // Each listener is made once and shared by all brokers, and a bad one fails the start before
    // any socket is opened.
    auto listener = Listener::create(l, why);
    if (!listener) {
      if (error) *error = why;
      return nullptr;
    }
    listeners.push_back(std::move(listener));
  }
  auto state = std::make_shared<ClusterState>(std::move(options));
  cluster->state_ = state;
  // Sockets first, so that every answer lists every broker's port.
  std::vector<std::unique_ptr<TestBroker>> brokers;
  for (int i = 0; i < count; ++i) {
    auto broker = std::unique_ptr<TestBroker>(new TestBroker(i + 1, state, listeners));
    // With firstPort 9092 the brokers get 9092, 9093, 9094 and so on; 0 is passed through for each
    // of them.
    const uint16_t port = firstPort == 0 ? 0 : static_cast<uint16_t>(firstPort + i);
    std::string why;
    if (!broker->listen(port, &why)) {
      if (error) *error = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + why;
      // The brokers made so far are destroyed on return, and their destructors stop them.
      return nullptr;
    }
    brokers.push_back(std::move(broker));
  }
  {
    // The brokers are already listening at this point, so a connection thread may be using the
    // state while it is filled.
    std::lock_guard lock(state->mu);
    for (const auto& b : brokers)
      state->brokerPorts.push_back(b->port());
    // Indexed by listener first, then by broker: listenerPorts[1][2] is the second listener's port
    // on broker 3.
    state->listenerPorts.resize(listeners.size());
    for (size_t l = 0; l < listeners.size(); ++l) {
      for (const auto& b : brokers)
        state->listenerPorts[l].push_back(b->securedPorts_[l]);
    }
    for (const auto& t : topics)
      state->topics[t.name] = state->makeTopic(t.partitions);
  }
  cluster->brokers_ = std::move(brokers);
  return cluster;
}

TestCluster::~TestCluster() {
  // Stops every broker before the first is destroyed, while the shared state is still held.
  for (auto& b : brokers_)
    b->stop();
}

std::vector<std::string> TestCluster::addresses() const {
  std::vector<std::string> out;
  for (const auto& b : brokers_)
    out.push_back(b->address());
  return out;
}

std::string TestCluster::bootstrap() const {
  std::string out;
  for (const auto& a : addresses())
    out += (out.empty() ? "" : ",") + a;
  return out;
}

std::string TestCluster::bootstrap(std::string_view listener) const {
  // For a name that no listener has, every address is empty, so no comma is added and the result
  // is empty too.
  std::string out;
  for (const auto& b : brokers_) {
    if (!out.empty()) out += ',';
    out += b->address(listener);
  }
  return out;
}

void TestCluster::addTopic(const std::string& name, int32_t partitions) {
  std::lock_guard lock(state_->mu);
  // An existing topic of this name is replaced, along with its partitions, leaders and offsets;
  // messages already recorded stay.
  state_->topics[name] = state_->makeTopic(partitions);
}

void TestCluster::removeTopic(const std::string& name) {
  std::lock_guard lock(state_->mu);
  state_->topics.erase(name);
}

namespace {
// The caller must hold the state's mutex and use the pointer only under it, because removeTopic()
// or addTopic() can free the partition afterwards. Null for an unknown topic or a partition
// outside 0 to size - 1.
PartitionState* findPartition(ClusterState& s, const std::string& topic, int32_t partition) {
  auto it = s.topics.find(topic);
  if (it == s.topics.end() || partition < 0 ||
      static_cast<size_t>(partition) >= it->second.partitions.size()) {
    return nullptr;
  }
  return &it->second.partitions[static_cast<size_t>(partition)];
}
}  // namespace

void TestCluster::setLeader(const std::string& topic, int32_t partition, int32_t brokerId) {
  std::lock_guard lock(state_->mu);
  // An unknown partition is silently ignored. The broker id is not checked, so a test can name a
  // leader that does not exist.
  if (auto* p = findPartition(*state_, topic, partition)) p->leader = brokerId;
}

std::optional<int32_t> TestCluster::leader(const std::string& topic, int32_t partition) const {
  std::lock_guard lock(state_->mu);
  if (auto* p = findPartition(*state_, topic, partition)) return p->leader;
  return std::nullopt;
}

void TestCluster::setTopicError(const std::string& topic, int16_t code) {
  std::lock_guard lock(state_->mu);
  auto it = state_->topics.find(topic);
  // Only an existing topic is changed; going through find() avoids creating one by accident, as
  // operator[] would.
  if (it != state_->topics.end()) it->second.errorCode = code;
}

void TestCluster::setPartitionError(const std::string& topic, int32_t partition, int16_t code) {
  std::lock_guard lock(state_->mu);
  if (auto* p = findPartition(*state_, topic, partition)) p->errorCode = code;
}

int64_t TestCluster::nextOffset(const std::string& topic, int32_t partition) const {
  std::lock_guard lock(state_->mu);
  auto* p = findPartition(*state_, topic, partition);
  // -1 marks an unknown topic or partition, so it differs from the 0 of an empty one.
  return p ? p->nextOffset : -1;
}

void TestCluster::script(ScriptStep step) {
  // A step to be used less than once is dropped here, so it never counts in scriptStepsLeft().
  if (step.count < 1) return;
  std::lock_guard lock(state_->mu);
  state_->script.push_back(std::move(step));
}

void TestCluster::clearScript() {
  std::lock_guard lock(state_->mu);
  state_->script.clear();
}

size_t TestCluster::scriptStepsLeft() const {
  std::lock_guard lock(state_->mu);
  return state_->script.size();
}

std::vector<StoredMessage> TestCluster::messages() const {
  std::lock_guard lock(state_->mu);
  return state_->messages;
}

size_t TestCluster::messageCount() const {
  std::lock_guard lock(state_->mu);
  // Reads a separate counter, the one waitForMessages() waits on, and not the size of the message
  // list.
  return state_->messageCount;
}

std::vector<RecordedRequest> TestCluster::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->requests;
}

std::vector<RecordedRequest> TestCluster::requests(int16_t apiKey) const {
  std::lock_guard lock(state_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : state_->requests) {
    if (r.apiKey == apiKey) out.push_back(r);
  }
  return out;
}

size_t TestCluster::requestCount(int16_t apiKey) const {
  std::lock_guard lock(state_->mu);
  return static_cast<size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                           [&](const auto& r) { return r.apiKey == apiKey; }));
}

void TestCluster::clearRequests() {
  std::lock_guard lock(state_->mu);
  state_->requests.clear();
}

bool TestCluster::waitForMessages(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  // The wait releases the mutex while it sleeps, so connection threads can go on recording. The
  // condition is tested first: if enough messages are there it returns true at once, and false
  // means that the timeout passed with too few.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->messageCount >= n; });
}

bool TestCluster::waitForRequests(int16_t apiKey, size_t n,
                                  std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] {
    // Counted afresh at each wake-up from the recorded list, so requests from before the call
    // count too, and clearRequests() starts again from zero. Clear before triggering the requests
    // to wait for, not after.
    return static_cast<size_t>(std::count_if(state_->requests.begin(), state_->requests.end(),
                                             [&](const auto& r) { return r.apiKey == apiKey; })) >=
           n;
  });
}

std::vector<AuthenticationRecord> TestCluster::authentications() const {
  std::lock_guard lock(state_->mu);
  // A snapshot: exchanges recorded after the return do not appear in it.
  return state_->authentications;
}

std::vector<TlsRecord> TestCluster::tlsHandshakes() const {
  std::lock_guard lock(state_->mu);
  return state_->tlsHandshakes;
}

size_t TestCluster::expiredSessions() const {
  std::lock_guard lock(state_->mu);
  return state_->expiredSessions;
}

}  // namespace op::test
