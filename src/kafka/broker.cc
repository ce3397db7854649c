#include "kafka/broker.h"

#include <algorithm>
#include <string>

#include "kafka/wire/format.h"
#include "kafka/wire/frame.h"
#include "kafka/wire/versions.h"

namespace op::kafka {
namespace {

// First size of the response buffer, enough for a produce answer; it grows with what actually
// arrives, never to what the peer merely claims.
constexpr size_t kFirstRead = 4096;
static_assert(kFirstRead >= wire::kResponseHeaderBytes);

}  // namespace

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

int32_t Broker::startRequest(wire::ApiKey key, int16_t version) {
  const int32_t correlationId = nextCorrelationId_;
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
    if (auto body = exchange(correlationId); !body) return std::unexpected(body.error());
  }
  return {};
}

Result<void> Broker::ready(wire::ApiKey key, int16_t version) {
  if (!options_.version.atLeast(wire::minimumProtocolFor(key, version))) {
    return std::unexpected(refusedVersion());
  }
  return open();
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
    if (have == in_.size()) in_.resize(std::min(frameEnd, std::max(have * 2, kFirstRead)));
    if (auto read = readOnce(have, std::min(in_.size(), frameEnd), wait); !read) return read;
  }
  return {};
}

Result<void> Broker::readOnce(size_t& have, size_t limit, ReadWait& wait) {
  auto n = conn_->readSome(std::span(in_.data() + have, limit - have), wait.deadline, wait.fresh);
  wait.fresh = false;
  if (!n) return std::unexpected(n.error());
  have += *n;
  return {};
}

Result<wire::MetadataResponse> Broker::metadata(const wire::MetadataRequest& request,
                                                int16_t version) {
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
        return wire::decodeProducePartition(body, version, request.topic, request.partition);
      });
}

}  // namespace op::kafka
