#include "kafka/broker.h"

#include <algorithm>
#include <string>

#include "kafka/wire/frame.h"
#include "kafka/wire/versions.h"

namespace op::kafka {
namespace {

// First size of the response buffer, enough for a produce answer; it grows with what actually
// arrives, never to what the peer merely claims.
constexpr size_t kFirstRead = 4096;
// Size and correlation id.
constexpr size_t kHeaderSize = 8;

int32_t readInt32(const uint8_t* p) {
  return static_cast<int32_t>((static_cast<uint32_t>(p[0]) << 24) |
                              (static_cast<uint32_t>(p[1]) << 16) |
                              (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]));
}

}  // namespace

Broker::Broker(int32_t id, std::string address, BrokerOptions options)
    : id_(id),
      address_(std::move(address)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : systemClock()),
      ownTransport_(options_.transport ? nullptr : socketTransport(clock_, options_.readTimeout)),
      transport_(options_.transport ? *options_.transport : *ownTransport_) {}

Broker::~Broker() {
  close();
}

void Broker::close() {
  conn_.reset();
  spare_ = 0;
  spareAt_ = 0;
  dead_.reset();
}

Error Broker::die(Error failure) {
  conn_.reset();
  spare_ = 0;
  spareAt_ = 0;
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

Result<void> Broker::open() {
  if (dead_) return std::unexpected(*dead_);
  if (conn_) return {};
  auto dialed = transport_.dial(address_, deadlineAfter(clock_, options_.dialTimeout));
  if (!dialed) return std::unexpected(dialed.error());
  conn_ = std::move(*dialed);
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

Result<void> Broker::ready(wire::ApiKey key, int16_t version) {
  if (!options_.version.atLeast(wire::minimumProtocolFor(key, version))) {
    return std::unexpected(refusedVersion());
  }
  return open();
}

Result<std::span<const uint8_t>> Broker::exchange(wire::ApiKey, int16_t) {
  const int32_t correlationId = readInt32(out_.data() + 8);
  auto written = conn_->writeAll(out_, deadlineAfter(clock_, options_.writeTimeout));
  if (!written) return std::unexpected(die(written.error()));
  return readResponse(correlationId);
}

Result<std::span<const uint8_t>> Broker::readResponse(int32_t correlationId) {
  // Bytes that an earlier read took in beyond its frame belong to this one.
  if (spareAt_ > 0)
    std::copy_n(in_.begin() + static_cast<std::ptrdiff_t>(spareAt_), spare_, in_.begin());
  size_t have = spare_;
  spare_ = 0;
  spareAt_ = 0;
  if (in_.size() < kFirstRead) in_.resize(kFirstRead);

  // Header: the size, checked as soon as it is in, then the correlation id. Each read asks for
  // as much as the buffer holds, so that a whole small answer normally comes in one read.
  int32_t size = 0;
  bool sizeChecked = false;
  auto deadline = deadlineAfter(clock_, options_.readTimeout);
  for (bool first = true; have < kHeaderSize || !sizeChecked; first = false) {
    if (have >= 4 && !sizeChecked) {
      auto checked = wire::decodeResponseSize(std::span<const uint8_t, 4>(in_.data(), 4));
      if (!checked) return std::unexpected(die(checked.error()));
      size = *checked;
      sizeChecked = true;
      continue;
    }
    auto n = conn_->readSome(std::span(in_.data() + have, in_.size() - have), deadline, first);
    if (!n) return std::unexpected(die(n.error()));
    have += *n;
  }
  const int32_t got = readInt32(in_.data() + 4);
  if (got != correlationId) {
    return std::unexpected(
        die(decodeError("correlation ID didn't match, wanted " + std::to_string(correlationId) +
                        ", got " + std::to_string(got))));
  }

  // Body, with a deadline of its own; reads stop at the end of the frame.
  const size_t frameEnd = 4 + static_cast<size_t>(size);
  if (have < frameEnd) {
    deadline = deadlineAfter(clock_, options_.readTimeout);
    for (bool first = true; have < frameEnd; first = false) {
      if (have == in_.size()) in_.resize(std::min(frameEnd, std::max(have * 2, kFirstRead)));
      const size_t room = std::min(in_.size(), frameEnd) - have;
      auto n = conn_->readSome(std::span(in_.data() + have, room), deadline, first);
      if (!n) return std::unexpected(die(n.error()));
      have += *n;
    }
  } else if (have > frameEnd) {
    spare_ = have - frameEnd;
    spareAt_ = frameEnd;
  }
  return std::span<const uint8_t>(in_.data() + kHeaderSize, frameEnd - kHeaderSize);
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

Result<std::optional<wire::ProducePartitionResponse>> Broker::producePartition(
    const wire::ProduceRequest& request, int16_t version) {
  return roundTrip<std::optional<wire::ProducePartitionResponse>>(
      wire::ApiKey::Produce, version,
      [&](std::vector<uint8_t>& out) { wire::encodeProduceRequest(out, request, version); },
      [&](std::span<const uint8_t> body) {
        return wire::decodeProducePartition(body, version, request.topic, request.partition);
      });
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
