#include "kafka/wire/versions.h"

#include <limits>

namespace op::kafka::wire {
namespace {

constexpr uint64_t kNever = std::numeric_limits<uint64_t>::max();
// Beyond the versions listed below: no protocol version allows it.
constexpr protocolVersion kUnknownVersion{kNever, kNever, kNever, kNever};

struct FirstRelease {
  int16_t apiVersion;
  protocolVersion since;
};

// The first protocol version that allows each API version, lowest first.
constexpr FirstRelease kProduce[] = {
    {0, kV0_8_2_0}, {1, {0, 9, 0, 0}}, {2, kV0_10_0_0},   {3, kV0_11_0_0}, {4, kV1_0_0_0},
    {5, kV1_0_0_0}, {6, {2, 0, 0, 0}}, {7, {2, 1, 0, 0}}, {8, kV2_4_0_0},
};
// Metadata v3 and v4 came with 0.11; the selection still asks 0.11 for v1 and sends the
// topic-creation flag (v4+) only from 1.0.0.0 on, with v5.
constexpr FirstRelease kMetadata[] = {
    {0, kV0_8_2_0}, {1, kV0_10_0_0},   {2, {0, 10, 1, 0}}, {3, kV0_11_0_0},   {4, kV0_11_0_0},
    {5, kV1_0_0_0}, {6, {2, 0, 0, 0}}, {7, {2, 1, 0, 0}},  {8, {2, 3, 0, 0}}, {9, kV2_4_0_0},
};
constexpr FirstRelease kApiVersions[] = {
    {0, kV0_10_0_0},
    {1, kV0_11_0_0},
    {2, {2, 0, 0, 0}},
    {3, kV2_4_0_0},
};

constexpr FirstRelease kSaslHandshake[] = {
    {0, kV0_10_0_0},
    {1, kV1_0_0_0},
};
constexpr FirstRelease kSaslAuthenticate[] = {
    {0, kV1_0_0_0},
    {1, {2, 2, 0, 0}},
};

template <size_t N>
protocolVersion lookup(const FirstRelease (&table)[N], int16_t apiVersion) {
  for (const auto& row : table) {
    if (row.apiVersion == apiVersion) return row.since;
  }
  return kUnknownVersion;
}

}  // namespace

RequestVersions selectVersions(const protocolVersion& version) {
  RequestVersions out;
  if (!version.atLeast(kV0_8_2_0)) return out;  // every request refused with code 35
  out.supported = true;
  if (!version.atLeast(kV0_10_0_0)) return out;  // Metadata v0, Produce v0, message format 0
  out.metadata = 1;
  out.produce = 2;
  out.recordFormat = 1;
  if (!version.atLeast(kV0_11_0_0)) return out;
  out.produce = 3;
  out.recordFormat = 2;
  if (!version.atLeast(kV1_0_0_0)) return out;
  out.metadata = 5;
  out.metadataAutoCreate = true;
  if (!version.atLeast(kV2_4_0_0)) return out;
  out.apiVersionsOnConnect = true;
  return out;
}

protocolVersion minimumProtocolFor(ApiKey key, int16_t apiVersion) {
  switch (key) {
    case ApiKey::Produce:
      return lookup(kProduce, apiVersion);
    case ApiKey::Metadata:
      return lookup(kMetadata, apiVersion);
    case ApiKey::ApiVersions:
      return lookup(kApiVersions, apiVersion);
    case ApiKey::SaslHandshake:
      return lookup(kSaslHandshake, apiVersion);
    case ApiKey::SaslAuthenticate:
      return lookup(kSaslAuthenticate, apiVersion);
  }
  return kUnknownVersion;
}

size_t messageSize(const protocolVersion& version, size_t valueLength) {
  return (version.atLeast(kV0_11_0_0) ? 36 : 26) + valueLength;
}

}  // namespace op::kafka::wire
