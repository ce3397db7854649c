#pragma once
// Broker: one plaintext TCP connection to one Kafka broker, opened at first use through the
// options' Transport (TCP sockets unless the options name another).
//   - dial within the dial time-out, TCP_NODELAY on; where the protocol version's row asks for
//     it (and apiVersionsRequest is set) an ApiVersions v3 request follows each new connection,
//     its answer and its failure ignored (a write or read failure of that exchange leaves no
//     usable connection, so open() then fails with it);
//   - each request written within the write time-out, each response header and body read
//     within the read time-out each (EINTR is retried, never a failure);
//   - correlation ids checked: "kafka: error decoding packet: correlation ID didn't match,
//     wanted W, got G";
//   - a request whose API version needs a higher protocol version is refused with code 35 and
//     not written;
//   - with SASL settings, each new connection authenticates after that ApiVersions exchange and
//     before any other request: below 1.0.0.0 SaslHandshake v0 and the mechanism's tokens as
//     bare size-prefixed frames; from 1.0.0.0 SaslHandshake v1 and SaslAuthenticate (v1 from
//     2.2.0.0, whose answer carries the session lifetime). A request due after 85 % of a
//     non-zero session lifetime first authenticates the connection again. A failure to
//     authenticate (the broker's code, a closed connection, a server that does not prove who it
//     is) fails open() like a failed read, with a text that names the address, user and
//     mechanism, and never the password;
//   - after a failed write or read (or an undecodable response) the connection is dead: every
//     later request fails with that same failure until close().
// Not thread-safe: one caller at a time (the producer serialises its requests per broker).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "common/clock.h"
#include "kafka/errors.h"
#include "kafka/security_settings.h"
#include "kafka/transport.h"
#include "kafka/wire/messages.h"
#include "kafka/wire/protocol_version.h"

namespace op::kafka {

struct BrokerOptions {
  protocolVersion version{1, 0, 0, 0};
  std::string clientId = "order-producer";
  std::chrono::nanoseconds dialTimeout = std::chrono::seconds(30);
  std::chrono::nanoseconds readTimeout = std::chrono::seconds(30);
  std::chrono::nanoseconds writeTimeout = std::chrono::seconds(30);
  bool apiVersionsRequest = true;
  // Deadlines are measured on `clock` (null: the system clock); connections come from
  // `transport` (null: TCP sockets). Both must outlive the broker.
  Clock* clock = nullptr;
  Transport* transport = nullptr;
  // SASL on every new connection; null: none. Shared by the producer's brokers.
  std::shared_ptr<const SaslSettings> sasl;
};

// What the last authentication of a connection settled (order-lines reports it).
struct SaslOutcome {
  SaslMechanism mechanism = SaslMechanism::Plain;
  int64_t sessionLifetimeMs = 0;
};

class Broker {
 public:
  // `address` is "host:port" as given by the user or learnt from metadata. No I/O here.
  Broker(int32_t id, std::string address, BrokerOptions options);
  ~Broker();
  Broker(const Broker&) = delete;
  Broker& operator=(const Broker&) = delete;

  int32_t id() const { return id_; }
  const std::string& address() const { return address_; }
  bool connected() const { return conn_ != nullptr; }

  // Opens the connection unless it is open. Failure texts name the operation, the address and
  // the system's reason, e.g. "dial tcp 127.0.0.1:1: connect: connection refused".
  Result<void> open();

  // One request and its response. Refuses (key, version) with code 35 where the protocol
  // version does not allow it, opens the connection if needed, frames the request with the body
  // that `encodeBody(std::vector<uint8_t>& out)` appends, and returns what
  // `decodeBody(std::span<const uint8_t> body)` makes of the answer's body (a Result). A decode
  // failure kills the connection like a failed read.
  template <typename Encode, typename Decode>
  auto request(wire::ApiKey key, int16_t version, Encode encodeBody, Decode decodeBody)
      -> std::invoke_result_t<Decode&, std::span<const uint8_t>>;

  Result<wire::MetadataResponse> metadata(const wire::MetadataRequest& request, int16_t version);
  // An explicit ApiVersions request (the configuration checker asks a broker what it lists).
  Result<wire::ApiVersionsResponse> apiVersions(int16_t version);
  // A produce request; of the answer only the entry for the request's topic and partition is
  // kept (nullopt when the answer has none), which spares the sender building the whole answer.
  Result<std::optional<wire::ProducePartitionResponse>> producePartition(
      const wire::ProduceRequest& request, int16_t version);

  // Closes the socket at once (no waiting); a later request dials again.
  void close();

  // The connection (null when closed), for order-lines' report of its TLS session.
  const Connection* connection() const { return conn_.get(); }
  // The last successful authentication of the open connection; nullopt without SASL.
  const std::optional<SaslOutcome>& saslOutcome() const { return sasl_; }

 private:
  // One wait for response bytes: its deadline, and whether a read has used it yet (the first
  // read of a wait may block inside recv, see Connection::readSome).
  struct ReadWait {
    std::chrono::steady_clock::time_point deadline;
    bool fresh = true;
  };

  // Refusal (code 35), dead state and opening: what every request checks before writing.
  Result<void> ready(wire::ApiKey key, int16_t version);
  // Starts a request in out_ (size placeholder and header); returns its correlation id.
  int32_t startRequest(wire::ApiKey key, int16_t version);
  // Completes the frame in out_, writes it and reads the answer: its body (after size and
  // correlation id), valid until the next request.
  Result<std::span<const uint8_t>> exchange(int32_t correlationId);
  // Reads the response frame for `correlationId` into in_ and returns its body.
  Result<std::span<const uint8_t>> readResponse(int32_t correlationId);
  // Moves the bytes that the last read took in beyond its frame to the front of in_; returns
  // their count.
  size_t takeSpare();
  // Reads until the size and correlation id are in, checking the size as soon as it is; returns
  // the size. `have`: bytes already in in_, updated.
  Result<int32_t> readHeader(size_t& have);
  // Reads until the frame, which ends at `frameEnd` in in_, is whole.
  Result<void> readBody(size_t& have, size_t frameEnd);
  // One read into in_[have, limit).
  Result<void> readOnce(size_t& have, size_t limit, ReadWait& wait);
  // Closes the socket and remembers `failure` for every later request until close().
  Error die(Error failure);

  // The SASL exchange on the open connection (see the header comment).
  Result<void> authenticate();
  Result<void> runSasl(std::string& reason);
  // One token in a SaslAuthenticate request (v1 flow) or a bare frame (v0 flow); the server's
  // token back.
  Result<std::vector<uint8_t>> saslStep(std::span<const uint8_t> token, bool bare,
                                        int16_t authenticateVersion, int64_t& lifetimeMs);
  Result<std::span<const uint8_t>> readBareFrame();
  Error saslFailure(const std::string& reason) const;

  int32_t id_;
  std::string address_;
  BrokerOptions options_;
  Clock& clock_;
  std::unique_ptr<Transport> ownTransport_;  // when the options name none
  Transport& transport_;
  bool apiVersionsOnConnect_;  // from the protocol version's row and the setting
  std::unique_ptr<Connection> conn_;
  int32_t nextCorrelationId_ = 0;
  std::optional<Error> dead_;  // set after a failed exchange, cleared by close()
  std::vector<uint8_t> out_;   // reused request buffer
  std::vector<uint8_t> in_;    // reused response buffer: the frame being read, then spare bytes
  size_t spare_ = 0;           // bytes read beyond the last frame, at in_[spareAt_]
  size_t spareAt_ = 0;         //
  std::optional<SaslOutcome> sasl_;
  std::optional<Deadline> reauthenticateAt_;  // 85 % into the session lifetime
};

template <typename Encode, typename Decode>
auto Broker::request(wire::ApiKey key, int16_t version, Encode encodeBody, Decode decodeBody)
    -> std::invoke_result_t<Decode&, std::span<const uint8_t>> {
  if (auto ok = ready(key, version); !ok) return std::unexpected(ok.error());
  const int32_t correlationId = startRequest(key, version);
  encodeBody(out_);
  auto body = exchange(correlationId);
  if (!body) return std::unexpected(body.error());
  auto decoded = decodeBody(*body);
  if (!decoded) return std::unexpected(die(decoded.error()));
  return decoded;
}

}  // namespace op::kafka
