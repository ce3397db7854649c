/*
 * Pins how a broker's protocol version is turned into request versions, a record format and a
 * message's counted size. selectVersions goes from protocol version to request versions, and
 * minimumProtocolFor goes the other way. Each is held to its own literal table, then a selection
 * is fed back through minimumProtocolFor to show that the two agree. The tests share no state and
 * can run in any order.
 */
#include "kafka/wire/versions.h"

#include <gtest/gtest.h>

namespace op::kafka::wire {
namespace {

TEST(SelectVersions, TheVersionTable) {
  struct Case {
    protocolVersion version;
    RequestVersions want;
  };
  const RequestVersions refused{};
  const RequestVersions v0{true, 0, 0, 0, false, false};
  const RequestVersions v1{true, 1, 2, 1, false, false};
  const RequestVersions v11{true, 1, 3, 2, false, false};
  const RequestVersions v100{true, 5, 3, 2, true, false};
  const RequestVersions v240{true, 5, 3, 2, true, true};
  const Case cases[] = {
      {{0, 0, 0, 0}, refused}, {{0, 8, 1, 9}, refused}, {{0, 8, 2, 0}, v0},
      {{0, 9, 0, 1}, v0},      {{0, 10, 0, 0}, v1},     {{0, 10, 2, 1}, v1},
      {{0, 11, 0, 0}, v11},    {{0, 11, 99, 99}, v11},  {{1, 0, 0, 0}, v100},
      {{2, 3, 9, 9}, v100},    {{2, 4, 0, 0}, v240},    {{2, 8, 0, 0}, v240},
      {{3, 1, 0, 1}, v240},    {{99, 0, 0, 0}, v240},
  };
  for (const auto& c : cases) {
    const RequestVersions got = selectVersions(c.version);
    const std::string at = c.version.text();
    EXPECT_EQ(got.supported, c.want.supported) << at;
    EXPECT_EQ(got.metadata, c.want.metadata) << at;
    EXPECT_EQ(got.produce, c.want.produce) << at;
    EXPECT_EQ(got.recordFormat, c.want.recordFormat) << at;
    EXPECT_EQ(got.metadataAutoCreate, c.want.metadataAutoCreate) << at;
    EXPECT_EQ(got.apiVersionsOnConnect, c.want.apiVersionsOnConnect) << at;
  }
}

TEST(MinimumProtocolFor, TheRequestsTheProducerSends) {
  struct Case {
    ApiKey key;
    int16_t version;
    protocolVersion since;
  };
  const Case cases[] = {
      {ApiKey::Metadata, 0, kV0_8_2_0},    {ApiKey::Metadata, 1, kV0_10_0_0},
      {ApiKey::Metadata, 4, kV0_11_0_0},   {ApiKey::Metadata, 5, kV1_0_0_0},
      {ApiKey::Produce, 0, kV0_8_2_0},     {ApiKey::Produce, 2, kV0_10_0_0},
      {ApiKey::Produce, 3, kV0_11_0_0},    {ApiKey::ApiVersions, 0, kV0_10_0_0},
      {ApiKey::ApiVersions, 3, kV2_4_0_0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minimumProtocolFor(c.key, c.version), c.since)
        << static_cast<int>(c.key) << " v" << c.version;
  }
}

// Whatever a protocol version selects, it allows; and a version the client does not know is
// allowed by no protocol version.
TEST(MinimumProtocolFor, AgreesWithTheSelection) {
  for (const protocolVersion v : {kV0_8_2_0, kV0_10_0_0, kV0_11_0_0, kV1_0_0_0, kV2_4_0_0}) {
    const RequestVersions s = selectVersions(v);
    EXPECT_LE(minimumProtocolFor(ApiKey::Metadata, s.metadata), v) << v.text();
    EXPECT_LE(minimumProtocolFor(ApiKey::Produce, s.produce), v) << v.text();
    if (s.apiVersionsOnConnect) {
      EXPECT_LE(minimumProtocolFor(ApiKey::ApiVersions, 3), v);
    }
  }
  // The parentheses around the braces keep the macro from splitting its argument at the commas.
  EXPECT_GT(minimumProtocolFor(ApiKey::Produce, 3), protocolVersion({0, 10, 2, 99}));
  // An unknown request version must compare above even major version 999, so that a plain "minimum
  // <= version" test refuses it.
  const protocolVersion huge{999, 0, 0, 0};
  EXPECT_GT(minimumProtocolFor(ApiKey::Produce, 99), huge);
  EXPECT_GT(minimumProtocolFor(ApiKey::Metadata, -1), huge);
  EXPECT_GT(minimumProtocolFor(ApiKey::ApiVersions, 5), huge);
}

TEST(MessageSize, OverheadByFormat) {
  EXPECT_EQ(messageSize(kV0_8_2_0, 0), 26u);
  EXPECT_EQ(messageSize(kV0_10_0_0, 29), 55u);
  EXPECT_EQ(messageSize({0, 10, 99, 99}, 1000000), 1000026u);
  EXPECT_EQ(messageSize(kV0_11_0_0, 29), 65u);
  EXPECT_EQ(messageSize(kV2_4_0_0, 999964), 1000000u);
}

}  // namespace
}  // namespace op::kafka::wire
