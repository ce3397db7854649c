#pragma once
// Broker: one plaintext TCP connection to one Kafka broker, opened at first use through the
// options' Transport (TCP sockets unless the options name another).
//   - dial within the dial time-out, TCP_NODELAY on; from protocol 2.4.0.0 on (and when
//     apiVersionsRequest is set) an ApiVersions v3 request follows each new connection, its
//     answer and its failure ignored (a write or read failure of that exchange leaves no usable
//     connection, so open() then fails with it);
//   - each request written within the write time-out, each response header and body read
//     within the read time-out each (poll deadlines; EINTR is retried, never a failure);
//   - correlation ids checked: "kafka: error decoding packet: correlation ID didn't match,
//     wanted W, got G";
//   - a request whose API version needs a higher protocol version is refused with code 35 and
//     not written;
//   - after a failed write or read (or an undecodable response) the connection is dead: every
//     later request fails with that same failure until close().
// Not thread-safe: one caller at a time (the producer serialises its requests per broker).

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/clock.h"
#include "kafka/errors.h"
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

  // One request and its response, decoded for the asked version. Opens the connection first if
  // needed.
  Result<wire::MetadataResponse> metadata(const wire::MetadataRequest& request, int16_t version);
  Result<wire::ProduceResponse> produce(const wire::ProduceRequest& request, int16_t version);
  // The same request; of the answer only the entry for the request's topic and partition is
  // kept (nullopt when the answer has none), which spares the sender building the whole answer.
  Result<std::optional<wire::ProducePartitionResponse>> producePartition(
      const wire::ProduceRequest& request, int16_t version);
  Result<wire::ApiVersionsResponse> apiVersions(int16_t version);

  // Closes the socket at once (no waiting); a later request dials again.
  void close();

 private:
  // Writes the request in out_ (already framed) and reads the response body into in_.
  Result<std::span<const uint8_t>> exchange(wire::ApiKey key, int16_t version);
  // Frames a request: header into out_, then `encodeBody(out_)`; returns its correlation id.
  template <typename Encode>
  int32_t frame(wire::ApiKey key, int16_t version, Encode encodeBody);
  // One request: refusal check, opening, framing, exchange, decoding; a decode failure kills
  // the connection.
  template <typename Response, typename Encode, typename Decode>
  Result<Response> roundTrip(wire::ApiKey key, int16_t version, Encode encodeBody,
                             Decode decodeBody);
  // Refusal (code 35), dead state and opening: what every request checks before writing.
  Result<void> ready(wire::ApiKey key, int16_t version);
  // Reads one response frame for `correlationId` into in_ and returns its body (after size and
  // correlation id).
  Result<std::span<const uint8_t>> readResponse(int32_t correlationId);
  // Closes the socket and remembers `failure` for every later request until close().
  Error die(Error failure);

  int32_t id_;
  std::string address_;
  BrokerOptions options_;
  Clock& clock_;
  std::unique_ptr<Transport> ownTransport_;  // when the options name none
  Transport& transport_;
  std::unique_ptr<Connection> conn_;
  int32_t nextCorrelationId_ = 0;
  std::optional<Error> dead_;  // set after a failed exchange, cleared by close()
  std::vector<uint8_t> out_;   // reused request buffer
  std::vector<uint8_t> in_;    // reused response buffer: the frame being read, then spare bytes
  size_t spare_ = 0;           // bytes read beyond the last frame, at in_[spareAt_]
  size_t spareAt_ = 0;         //
};

}  // namespace op::kafka
