/*
 * Sends one Kafka request at a time over a single connection and turns the answer into a decoded
 * value or an error. A call runs through ready(), which may open or authenticate the connection,
 * then startRequest(), the body encoder, exchange() and the decoder. The buffers out_ and in_ are
 * reused throughout, so a span returned by the read methods points into in_ and lasts until the
 * next read. Failures during an exchange go through die(), which drops the connection and stores
 * the error that later calls get until close().
 */
#include "kafka/broker.h"

#include <algorithm>
#include <string>

#include "kafka/sasl_client.h"
#include "kafka/wire/format.h"
#include "kafka/wire/frame.h"
#include "kafka/wire/sasl_messages.h"
#include "kafka/wire/versions.h"

namespace op::kafka {
namespace {

// First size of the response buffer, enough for a produce answer; it grows with what actually
// arrives, never to what the peer merely claims.
constexpr size_t kFirstRead = 4096;
// readHeader() does not grow in_, so the first size must hold the whole response header; otherwise
// its read limit could equal `have` and the loop could not advance.
static_assert(kFirstRead >= wire::kResponseHeaderBytes);

// The handshake's code for a mechanism that the listener does not enable.
constexpr int16_t kUnsupportedSaslMechanism = 33;

}  // namespace

// Members are initialised in the order the class declares them: options_ first, then clock_, which
// socketTransport() needs, then the transport.
Broker::Broker(int32_t id, std::string address, BrokerOptions options)
    : id_(id),
      address_(std::move(address)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : systemClock()),
      ownTransport_(options_.transport ? nullptr : socketTransport(clock_, options_.readTimeout)),
      transport_(options_.transport ? *options_.transport : *ownTransport_),
      apiVersionsOnConnect_(options_.apiVersionsRequest &&
                            wire::selectVersions(options_.version).apiVersionsOnConnect) {}

Broker::~Broker() {
  close();
}

// Unlike die(), this forgets the stored failure, so the next open() dials again. Spare bytes go
// too, since they belong to the old stream and would be read as the start of the next answer.
void Broker::close() {
  conn_.reset();
  sasl_.reset();
  reauthenticateAt_.reset();
  spare_ = 0;
  spareAt_ = 0;
  dead_.reset();
}

Error Broker::die(Error failure) {
  conn_.reset();
  sasl_.reset();
  reauthenticateAt_.reset();
  spare_ = 0;
  spareAt_ = 0;
  dead_ = failure;
  return failure;
}

int32_t Broker::startRequest(wire::ApiKey key, int16_t version) {
  const int32_t correlationId = nextCorrelationId_;
  // Adding as unsigned avoids signed overflow: after 2147483647 the id wraps to -2147483648.
  nextCorrelationId_ = static_cast<int32_t>(static_cast<uint32_t>(nextCorrelationId_) + 1);
  wire::beginRequest(out_, key, version, correlationId, options_.clientId);
  return correlationId;
}

Result<void> Broker::open() {
  if (dead_) return std::unexpected(*dead_);
  if (conn_) return {};
  auto dialed = transport_.dial(address_, deadlineAfter(clock_, options_.dialTimeout));
  if (!dialed) return std::unexpected(dialed.error());
  conn_ = std::move(*dialed);
  if (apiVersionsOnConnect_) {
    // Identifies the client only: the answer, and a failure to decode it, change nothing.
    constexpr int16_t kVersion = 3;
    const int32_t correlationId = startRequest(wire::ApiKey::ApiVersions, kVersion);
    wire::encodeApiVersionsRequest(out_, wire::ApiVersionsRequest{}, kVersion);
    // The answer must still be read in full, or its bytes would be taken for the response to the
    // next request.
    if (auto body = exchange(correlationId); !body) return std::unexpected(body.error());
  }
  if (options_.sasl) return authenticate();
  return {};
}

Result<void> Broker::ready(wire::ApiKey key, int16_t version) {
  // Checked before open(), so a refused request causes no dial and leaves an existing connection
  // as it was.
  if (!options_.version.atLeast(wire::minimumProtocolFor(key, version))) {
    return std::unexpected(refusedVersion());
  }
  if (conn_ && reauthenticateAt_ && clock_.now() >= *reauthenticateAt_) return authenticate();
  return open();
}

Error Broker::saslFailure(const std::string& reason) const {
  std::string text = "sasl authentication to " + address_ + " failed (user " +
                     quoteServerText(options_.sasl->user) + ", mechanism " +
                     std::string(mechanismName(*options_.sasl->mechanism)) + "): " + reason;
  return networkError(std::move(text));
}

Result<void> Broker::authenticate() {
  std::string reason;
  auto done = runSasl(reason);
  // The request buffer held the tokens (PLAIN's holds the password): cleared before any other.
  std::fill(out_.begin(), out_.end(), uint8_t{0});
  if (done) return done;
  // A failure in exchange() has already called die(); calling it again makes later requests return
  // the SASL text instead of the bare read error.
  return std::unexpected(die(reason.empty() ? done.error() : saslFailure(reason)));
}

// Runs the handshake and then the token rounds on the open connection. On failure it fills
// `reason` for saslFailure() and leaves it to authenticate() to end a connection that is still up.
Result<void> Broker::runSasl(std::string& reason) {
  const SaslSettings& sasl = *options_.sasl;
  const SaslMechanism mechanism = sasl.mechanism.value_or(SaslMechanism::Plain);
  const std::string_view name = mechanismName(mechanism);
  const bool bare = !options_.version.atLeast(kV1_0_0_0);
  const int16_t authenticateVersion = options_.version.atLeast({2, 2, 0, 0}) ? 1 : 0;
  // Taken before the handshake, so the time the exchange itself uses counts against the session
  // lifetime and re-authentication comes early rather than late.
  const auto started = clock_.now();
  // Cleared now because the new session may have no lifetime, and the old time would then trigger
  // authentication before every request.
  reauthenticateAt_.reset();

  // The handshake: the mechanism, and the broker's list of those it enables.
  const int32_t correlationId = startRequest(wire::ApiKey::SaslHandshake, bare ? 0 : 1);
  wire::encodeSaslHandshakeRequest(out_, name);
  auto body = exchange(correlationId);
  if (!body) {
    reason = "the connection failed during the handshake: " + body.error().text;
    return std::unexpected(body.error());
  }
  auto handshake = wire::decodeSaslHandshakeResponse(*body);
  if (!handshake) {
    reason = "the handshake answer cannot be decoded: " + handshake.error().text;
    return std::unexpected(handshake.error());
  }
  if (handshake->errorCode != 0) {
    if (handshake->errorCode == kUnsupportedSaslMechanism) {
      std::string list;
      for (const std::string& m : handshake->mechanisms)
        list += (list.empty() ? "" : ", ") + quoteServerText(m);
      reason = "the broker does not enable mechanism " + std::string(name) + " (it enables " +
               (list.empty() ? std::string("none") : list) + ")";
    } else {
      reason = "the handshake was refused: " + brokerErrorText(handshake->errorCode);
    }
    return std::unexpected(brokerError(handshake->errorCode));
  }

  auto client = saslClient(mechanism, sasl.user, sasl.password);
  if (!client) {
    reason = client.error().text;
    return std::unexpected(client.error());
  }
  std::vector<uint8_t> token = (*client)->start();
  // Each SaslAuthenticate answer overwrites this, so the last round's value counts; bare frames
  // carry none and leave it 0.
  int64_t lifetimeMs = 0;
  for (;;) {
    auto answer = saslStep(token, bare, authenticateVersion, lifetimeMs);
    std::fill(token.begin(), token.end(), uint8_t{0});
    if (!answer) {
      reason = answer.error().text;
      return std::unexpected(answer.error());
    }
    auto next = (*client)->answer(*answer);
    if (!next) {
      reason = next.error().text;
      return std::unexpected(next.error());
    }
    // An empty optional ends the exchange; a token, even one of zero length, starts another round.
    if (!*next) break;
    token = std::move(**next);
  }
  sasl_ = SaslOutcome{mechanism, lifetimeMs};
  if (lifetimeMs > 0) {
    // Multiplying before dividing keeps whole-millisecond precision: a lifetime of 3600000 ms
    // gives 3060000 ms, so the first request from 51 minutes after `started` authenticates again.
    reauthenticateAt_ = started + std::chrono::duration_cast<Deadline::duration>(
                                      std::chrono::milliseconds(lifetimeMs) * 85 / 100);
  }
  return {};
}

Result<std::vector<uint8_t>> Broker::saslStep(std::span<const uint8_t> token, bool bare,
                                              int16_t authenticateVersion, int64_t& lifetimeMs) {
  auto failed = [](const Error& e) -> std::unexpected<Error> {
    return std::unexpected(networkError("the connection failed: " + e.text));
  };
  // A bare frame has no correlation id and no error code; only the strict one-out, one-in order
  // pairs answers with tokens.
  if (bare) {
    wire::encodeBareFrame(out_, token);
    auto written = conn_->writeAll(out_, deadlineAfter(clock_, options_.writeTimeout));
    if (!written) return failed(die(written.error()));
    auto frame = readBareFrame();
    if (!frame) return failed(frame.error());
    // Copied because the frame lies in in_, which the next read overwrites.
    return std::vector<uint8_t>(frame->begin(), frame->end());
  }
  const int32_t correlationId = startRequest(wire::ApiKey::SaslAuthenticate, authenticateVersion);
  wire::encodeSaslAuthenticateRequest(out_, token);
  auto body = exchange(correlationId);
  if (!body) return failed(body.error());
  auto answer = wire::decodeSaslAuthenticateResponse(*body, authenticateVersion);
  if (!answer) return failed(die(answer.error()));
  if (answer->errorCode != 0) {
    std::string text = brokerErrorText(answer->errorCode);
    if (!answer->errorMessage.empty()) text += ": " + quoteServerText(answer->errorMessage);
    return std::unexpected(networkError(std::move(text)));
  }
  lifetimeMs = answer->sessionLifetimeMs;
  return std::move(answer->authBytes);
}

Result<std::span<const uint8_t>> Broker::readBareFrame() {
  if (in_.size() < kFirstRead) in_.resize(kFirstRead);
  size_t have = takeSpare();
  ReadWait wait{deadlineAfter(clock_, options_.readTimeout)};
  while (have < wire::kFrameSizeBytes) {
    if (auto read = readOnce(have, in_.size(), wait); !read)
      return std::unexpected(die(read.error()));
  }
  // Big-endian: bytes 0, 0, 1, 44 give 256 + 44 = 300. A top bit set in the first byte gives a
  // negative size, refused below before the cast to size_t could turn it into a huge length.
  const int32_t size = static_cast<int32_t>((uint32_t{in_[0]} << 24) | (uint32_t{in_[1]} << 16) |
                                            (uint32_t{in_[2]} << 8) | uint32_t{in_[3]});
  if (size < 0 || size > wire::kMaxBareFrame) {
    return std::unexpected(die(decodeError("SASL frame size " + std::to_string(size) +
                                           " outside 0.." + std::to_string(wire::kMaxBareFrame))));
  }
  const size_t frameEnd = wire::kFrameSizeBytes + static_cast<size_t>(size);
  if (auto body = readBody(have, frameEnd); !body) return std::unexpected(die(body.error()));
  // The size loop may read past the frame. With `have` 310 and frameEnd 304, six bytes stay at
  // in_[304] for takeSpare().
  if (have > frameEnd) {
    spare_ = have - frameEnd;
    spareAt_ = frameEnd;
  }
  return std::span<const uint8_t>(in_.data() + wire::kFrameSizeBytes, static_cast<size_t>(size));
}

Result<std::span<const uint8_t>> Broker::exchange(int32_t correlationId) {
  wire::finishRequest(out_);
  auto written = conn_->writeAll(out_, deadlineAfter(clock_, options_.writeTimeout));
  if (!written) return std::unexpected(die(written.error()));
  return readResponse(correlationId);
}

Result<std::span<const uint8_t>> Broker::readResponse(int32_t correlationId) {
  if (in_.size() < kFirstRead) in_.resize(kFirstRead);
  size_t have = takeSpare();
  auto size = readHeader(have);
  if (!size) return std::unexpected(die(size.error()));
  const int32_t got = wire::responseCorrelationId(
      std::span<const uint8_t, wire::kResponseHeaderBytes>(in_.data(), wire::kResponseHeaderBytes));
  // Compared before the body is awaited, so a mismatched answer fails without another wait.
  if (got != correlationId) {
    return std::unexpected(
        die(decodeError("correlation ID didn't match, wanted " + std::to_string(correlationId) +
                        ", got " + std::to_string(got))));
  }
  const size_t frameEnd = wire::kFrameSizeBytes + static_cast<size_t>(*size);
  if (auto body = readBody(have, frameEnd); !body) return std::unexpected(die(body.error()));
  if (have > frameEnd) {
    spare_ = have - frameEnd;
    spareAt_ = frameEnd;
  }
  return std::span<const uint8_t>(in_.data() + wire::kResponseHeaderBytes,
                                  frameEnd - wire::kResponseHeaderBytes);
}

// Source and target may overlap; copying forwards to a lower index reads each byte before it is
// overwritten. Zeroing both fields hands the bytes out once.
size_t Broker::takeSpare() {
  const size_t n = spare_;
  if (spareAt_ > 0)
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(spareAt_), n, in_.begin());
  spare_ = 0;
  spareAt_ = 0;
  return n;
}

Result<int32_t> Broker::readHeader(size_t& have) {
  // Each read asks for as much as the buffer holds, so that a whole small answer normally comes
  // in one read.
  ReadWait wait{deadlineAfter(clock_, options_.readTimeout)};
  while (have < wire::kFrameSizeBytes) {
    if (auto read = readOnce(have, in_.size(), wait); !read) return std::unexpected(read.error());
  }
  // Checked before waiting for more: a claim beyond the limit fails at once.
  auto size = wire::decodeResponseSize(
      std::span<const uint8_t, wire::kFrameSizeBytes>(in_.data(), wire::kFrameSizeBytes));
  if (!size) return size;
  while (have < wire::kResponseHeaderBytes) {
    if (auto read = readOnce(have, in_.size(), wait); !read) return std::unexpected(read.error());
  }
  return size;
}

Result<void> Broker::readBody(size_t& have, size_t frameEnd) {
  // A deadline of its own; reads stop at the end of the frame.
  ReadWait wait{deadlineAfter(clock_, options_.readTimeout)};
  while (have < frameEnd) {
    // Grows only once the buffer is full of received bytes: for frameEnd 10000, from 4096 to 8192
    // and then to 10000. Growth can move the buffer and invalidate spans into it.
    if (have == in_.size()) in_.resize(std::min(frameEnd, std::max(have * 2, kFirstRead)));
    if (auto read = readOnce(have, std::min(in_.size(), frameEnd), wait); !read) return read;
  }
  return {};
}

// Needs `have` below `limit`. `have` moves only on success, while `fresh` is cleared even when the
// read fails.
Result<void> Broker::readOnce(size_t& have, size_t limit, ReadWait& wait) {
  auto n = conn_->readSome(std::span(in_.data() + have, limit - have), wait.deadline, wait.fresh);
  wait.fresh = false;
  if (!n) return std::unexpected(n.error());
  have += *n;
  return {};
}

Result<wire::MetadataResponse> Broker::metadata(const wire::MetadataRequest& request,
                                                int16_t version) {
  // The parameter named `request` hides the member function, hence `this->`. The lambdas may
  // capture by reference because request() runs them before it returns.
  return this->request(
      wire::ApiKey::Metadata, version,
      [&](std::vector<uint8_t>& out) { wire::encodeMetadataRequest(out, request, version); },
      [&](std::span<const uint8_t> body) { return wire::decodeMetadataResponse(body, version); });
}

Result<wire::ApiVersionsResponse> Broker::apiVersions(int16_t version) {
  return this->request(
      wire::ApiKey::ApiVersions, version,
      [&](std::vector<uint8_t>& out) {
        wire::encodeApiVersionsRequest(out, wire::ApiVersionsRequest{}, version);
      },
      [&](std::span<const uint8_t> body) {
        return wire::decodeApiVersionsResponse(body, version);
      });
}

Result<std::optional<wire::ProducePartitionResponse>> Broker::producePartition(
    const wire::ProduceRequest& request, int16_t version) {
  return this->request(
      wire::ApiKey::Produce, version,
      [&](std::vector<uint8_t>& out) { wire::encodeProduceRequest(out, request, version); },
      [&](std::span<const uint8_t> body) {
        // An answer without the wanted entry decodes to nullopt, which counts as success; only a
        // failed decode ends the connection.
        return wire::decodeProducePartition(body, version, request.topic, request.partition);
      });
}

}  // namespace op::kafka
