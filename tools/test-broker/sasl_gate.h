#pragma once
// The SASL side of one connection on a SASL listener: it sees every frame before the request
// handler does and lets through only ApiVersions before authentication and every request
// after it while the session lasts. It answers SaslHandshake v0/v1, SaslAuthenticate v0/v1 and
// the v0 flow's bare token frames itself (PLAIN and SCRAM through ScramServer), applies the
// listener's SASL faults and records each exchange in the cluster model. Not thread-safe; one
// per connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "test-broker/cluster_state.h"
#include "test-broker/listener.h"
#include "test-broker/scram_server.h"

namespace op::test {

class SaslGate {
 public:
  SaslGate(const Listener& listener, ClusterState& state, int32_t brokerId)
      : listener_(listener), state_(state), brokerId_(brokerId) {}

  enum class Verdict {
    Pass,            // an ordinary request: the request handler answers it
    Reply,           // `response` holds the answer frame
    ReplyThenClose,  // the same, then the connection closes
    Close,           // close without an answer
  };
  // After SaslHandshake v0 the next frame is a bare token, which may be shorter than a request.
  bool expectsBareToken() const { return stage_ == Stage::BareTokens; }
  // `frame` is one frame without its size field; `response` receives a whole frame.
  Verdict handle(std::span<const uint8_t> frame, std::vector<uint8_t>& response);

 private:
  enum class Stage { Start, AwaitAuthenticate, BareTokens, Authenticated };
  using Step = ScramServer::Step;  // PLAIN's one step has the same shape
  Verdict handshake(int16_t version, int32_t correlationId, std::span<const uint8_t> body,
                    std::vector<uint8_t>& response);
  Verdict authenticate(int16_t version, int32_t correlationId, std::span<const uint8_t> body,
                       std::vector<uint8_t>& response);
  Verdict bareToken(std::span<const uint8_t> token, std::vector<uint8_t>& response);
  Step mechanismStep(std::span<const uint8_t> token);
  Step plainStep(std::string_view token);
  void finish(bool succeeded);

  const Listener& listener_;
  ClusterState& state_;
  int32_t brokerId_;
  Stage stage_ = Stage::Start;
  bool authenticatedBefore_ = false;
  std::string mechanism_;
  std::string user_;         // the user of the exchange under way
  std::string sessionUser_;  // the user that authenticated the connection
  int16_t handshakeVersion_ = 0;
  int16_t authenticateVersion_ = -1;
  std::optional<ScramServer> scram_;
  std::optional<std::chrono::steady_clock::time_point> sessionEnd_;
};

}  // namespace op::test
