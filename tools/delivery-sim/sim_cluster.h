#pragma once
// SimCluster: the in-memory Kafka cluster of one schedule, reached through the producer's
// Transport seam. 1-3 brokers at 127.0.0.1:9091.. share the test broker's cluster model and
// request handler (tools/test-broker), so the producer's real request bytes are decoded, checked
// (sizes, CRCs, formats) and answered by the same code that serves the socket suites. Per
// request, the schedule draws a cluster change (a leader moves or is lost, a broker retires or
// returns) and a Decision; the answer's bytes then reach the producer at simulated times:
// reads move the SimClock to the next byte or to the read deadline, never waiting.
// Single-threaded.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "delivery-sim/schedule.h"
#include "delivery-sim/sim_clock.h"
#include "delivery-sim/trace.h"
#include "kafka/transport.h"
#include "kafka/wire/reader.h"
#include "test-broker/cluster_state.h"
#include "test-broker/request_handler.h"

namespace op::sim {

class SimConnection;

class SimCluster final : public kafka::Transport {
 public:
  SimCluster(const Shape& shape, Draws& draws, Trace& trace, SimClock& clock);
  ~SimCluster() override;

  // The address of broker `id` (1-based), and one where nothing listens.
  static std::string address(int32_t id);
  static constexpr const char* kDeadAddress = "127.0.0.1:9099";

  Result<std::unique_ptr<kafka::Connection>> dial(std::string_view address,
                                                  kafka::Deadline deadline) override;

  // Connections that the producer holds open.
  size_t openConnections() const { return open_.size(); }
  // Every stored message of the topic (partition, offset, value).
  std::vector<test::StoredMessage> stored() const;
  int32_t partitions() const { return shape_.partitions; }

 private:
  friend class SimConnection;

  // Serves one request frame (without its size field) that `conn` received.
  void serve(SimConnection& conn, std::span<const uint8_t> frame);
  // The parts of serve: the request's trace record, the schedule's decision as the handler's
  // script, and the answer's delivery under that decision.
  RequestRecord recordOf(const SimConnection& conn, int16_t apiKey, int16_t apiVersion,
                         kafka::wire::Reader body);
  void scriptDecision(int16_t apiKey, const Decision& d);
  void deliverAnswer(SimConnection& conn, const Decision& d, int index, int32_t correlationId);
  // With the schedule's chance, changes the cluster before a request is served.
  void maybeChange();
  bool live(int32_t broker) const {
    return state_.brokerPorts[static_cast<size_t>(broker - 1)] != 0;
  }
  std::vector<int32_t> liveBrokers() const;
  void change(std::string text);

  const Shape& shape_;
  Draws& draws_;
  Trace& trace_;
  SimClock& clock_;
  test::ClusterState state_;
  std::vector<std::unique_ptr<test::RequestHandler>> handlers_;  // per broker
  std::vector<SimConnection*> open_;
  int nextConn_ = 0;
  int serving_ = -1;  // index of the request being applied
  std::vector<uint8_t> response_;
};

}  // namespace op::sim
