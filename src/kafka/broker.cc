#include "kafka/broker.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "kafka/socket.h"
#include "kafka/wire/frame.h"
#include "kafka/wire/versions.h"

namespace op::kafka {
namespace {

// First size of the response buffer; it grows with what actually arrives, never to what the
// peer merely claims.
constexpr size_t kInitialResponseBuffer = 64 * 1024;

int32_t readInt32(const uint8_t* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) |
                              (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}

}  // namespace

Broker::Broker(int32_t id, std::string address, BrokerOptions options)
    : id_(id), address_(std::move(address)), options_(std::move(options)) {}

Broker::~Broker() {
  close();
}

void Broker::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  remote_.clear();
  dead_.reset();
}

Error Broker::die(Error failure) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  dead_ = failure;
  return failure;
}

template <typename Encode>
int32_t Broker::frame(wire::ApiKey key, int16_t version, Encode encodeBody) {
  const int32_t correlationId = nextCorrelationId_;
  nextCorrelationId_ = static_cast<int32_t>(static_cast<uint32_t>(nextCorrelationId_) + 1);
  wire::beginRequest(out_, key, version, correlationId, options_.clientId);
  encodeBody(out_);
  wire::finishRequest(out_);
  return correlationId;
}

std::expected<void, Error> Broker::open() {
  if (dead_) return std::unexpected(*dead_);
  if (fd_ >= 0) return {};
  auto dialed = net::dial(address_, options_.dialTimeout);
  if (!dialed) return std::unexpected(dialed.error());
  fd_ = dialed->fd;
  remote_ = std::move(dialed->remote);
  if (options_.apiVersionsRequest && options_.version.atLeast(kV2_4_0_0)) {
    // Identifies the client only: the answer, and a failure to decode it, change nothing.
    constexpr int16_t kVersion = 3;
    frame(wire::ApiKey::ApiVersions, kVersion, [](std::vector<uint8_t>& out) {
      wire::encodeApiVersionsRequest(out, wire::ApiVersionsRequest{}, kVersion);
    });
    auto body = exchange(wire::ApiKey::ApiVersions, kVersion);
    if (!body) return std::unexpected(body.error());
  }
  return {};
}

std::expected<void, Error> Broker::ready(wire::ApiKey key, int16_t version) {
  if (!options_.version.atLeast(wire::minimumProtocolFor(key, version))) {
    return std::unexpected(brokerError(code::kUnsupportedVersion));
  }
  return open();
}

Result<std::span<const uint8_t>> Broker::exchange(wire::ApiKey, int16_t) {
  const int32_t correlationId = readInt32(out_.data() + 8);
  auto written = net::writeAll(fd_, out_, net::deadlineAfter(options_.writeTimeout), remote_);
  if (!written) return std::unexpected(die(written.error()));
  return readResponse(correlationId);
}

Result<std::span<const uint8_t>> Broker::readResponse(int32_t correlationId) {
  // Header: the size, checked as soon as it is in, then the correlation id.
  uint8_t header[8];
  size_t have = 0;
  int32_t size = 0;
  auto deadline = net::deadlineAfter(options_.readTimeout);
  while (have < sizeof header) {
    auto n = net::readSome(fd_, std::span(header + have, sizeof header - have), deadline, remote_);
    if (!n) return std::unexpected(die(n.error()));
    const bool sizeWasIn = have >= 4;
    have += *n;
    if (!sizeWasIn && have >= 4) {
      auto checked = wire::decodeResponseSize(std::span<const uint8_t, 4>(header, 4));
      if (!checked) return std::unexpected(die(checked.error()));
      size = *checked;
    }
  }
  const int32_t got = readInt32(header + 4);
  if (got != correlationId) {
    return std::unexpected(
        die(decodeError("correlation ID didn't match, wanted " + std::to_string(correlationId) +
                        ", got " + std::to_string(got))));
  }

  // Body, with a deadline of its own.
  const auto bodySize = static_cast<size_t>(size - 4);
  deadline = net::deadlineAfter(options_.readTimeout);
  have = 0;
  while (have < bodySize) {
    if (have == in_.size()) {
      in_.resize(std::min(bodySize, std::max(have * 2, kInitialResponseBuffer)));
    }
    const size_t room = std::min(in_.size(), bodySize) - have;
    auto n = net::readSome(fd_, std::span(in_.data() + have, room), deadline, remote_);
    if (!n) return std::unexpected(die(n.error()));
    have += *n;
  }
  return std::span<const uint8_t>(in_.data(), bodySize);
}

template <typename Response, typename Encode, typename Decode>
Result<Response> Broker::roundTrip(wire::ApiKey key, int16_t version, Encode encodeBody,
                                   Decode decodeBody) {
  if (auto ok = ready(key, version); !ok) return std::unexpected(ok.error());
  frame(key, version, encodeBody);
  auto body = exchange(key, version);
  if (!body) return std::unexpected(body.error());
  auto decoded = decodeBody(*body);
  if (!decoded) return std::unexpected(die(decoded.error()));
  return decoded;
}

Result<wire::MetadataResponse> Broker::metadata(const wire::MetadataRequest& request,
                                                int16_t version) {
  return roundTrip<wire::MetadataResponse>(
      wire::ApiKey::Metadata, version,
      [&](std::vector<uint8_t>& out) { wire::encodeMetadataRequest(out, request, version); },
      [&](std::span<const uint8_t> body) { return wire::decodeMetadataResponse(body, version); });
}

Result<wire::ProduceResponse> Broker::produce(const wire::ProduceRequest& request,
                                              int16_t version) {
  return roundTrip<wire::ProduceResponse>(
      wire::ApiKey::Produce, version,
      [&](std::vector<uint8_t>& out) { wire::encodeProduceRequest(out, request, version); },
      [&](std::span<const uint8_t> body) { return wire::decodeProduceResponse(body, version); });
}

Result<wire::ApiVersionsResponse> Broker::apiVersions(int16_t version) {
  return roundTrip<wire::ApiVersionsResponse>(
      wire::ApiKey::ApiVersions, version,
      [&](std::vector<uint8_t>& out) {
        wire::encodeApiVersionsRequest(out, wire::ApiVersionsRequest{}, version);
      },
      [&](std::span<const uint8_t> body) {
        return wire::decodeApiVersionsResponse(body, version);
      });
}

}  // namespace op::kafka
