// Prints, for each row of the protocol-version table, the Metadata and Produce request frames
// that the encoders build, one per line: "<protocol version> <request> <hex>". The peer check
// (python_peer_check.py) decodes them with an independent Kafka implementation. Requests use
// fixed values so that the check can compare every field:
//   client id "order-producer", topic "orders", partition 2, acks 1, time-out 10000 ms,
//   timestamp 1798675200000, and the values listed in kValues (in order).
// A row below 0.8.2.0 prints "<protocol version> refused -".

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "hex.h"
#include "kafka/wire/frame.h"
#include "kafka/wire/messages.h"
#include "kafka/wire/protocol_version.h"
#include "kafka/wire/records.h"
#include "kafka/wire/versions.h"

namespace {

using namespace op::kafka;
using namespace op::kafka::wire;

constexpr std::string_view kClientId = "order-producer";
constexpr int64_t kTimestamp = 1798675200000;
const std::string kValues[] = {
    "books\tnovel\t3\t2026-12-31\t90\tY",
    "图书\t编程\t10\t2026-01-01\t100\tN",
    std::string(300, 'x'),  // lengths above 63 take two-byte varints in a record batch
    "",
};

void print(const protocolVersion& v, const char* name, const std::vector<uint8_t>& frame) {
  std::printf("%s %s %s\n", v.text().c_str(), name, testing::toHex(frame).c_str());
}

}  // namespace

int main() {
  // Each row's first version, one version inside the 0.8.2.0 row and one above 3.1.0.0.
  const protocolVersion rows[] = {{0, 8, 1, 0}, kV0_8_2_0, {0, 9, 0, 0}, kV0_10_0_0,
                                  kV0_11_0_0,   kV1_0_0_0, kV2_4_0_0,    {3, 9, 0, 0}};
  int32_t correlationId = 0;
  std::vector<uint8_t> frame, records;
  for (const auto& row : rows) {
    const RequestVersions versions = selectVersions(row);
    if (!versions.supported) {
      std::printf("%s refused -\n", row.text().c_str());
      continue;
    }
    beginRequest(frame, ApiKey::Metadata, versions.metadata, ++correlationId, kClientId);
    encodeMetadataRequest(frame, {.topics = std::nullopt, .allowAutoTopicCreation = false},
                          versions.metadata);
    finishRequest(frame);
    print(row, "metadata-all", frame);

    beginRequest(frame, ApiKey::Metadata, versions.metadata, ++correlationId, kClientId);
    encodeMetadataRequest(
        frame, {.topics = {{"orders"}}, .allowAutoTopicCreation = versions.metadataAutoCreate},
        versions.metadata);
    finishRequest(frame);
    print(row, "metadata-topic", frame);

    for (const auto& value : kValues) {
      records.clear();
      if (versions.recordFormat == 2) {
        appendRecordBatch(records, kTimestamp, value);
      } else {
        appendMessageSet(records, versions.recordFormat, kTimestamp, value);
      }
      beginRequest(frame, ApiKey::Produce, versions.produce, ++correlationId, kClientId);
      encodeProduceRequest(
          frame,
          {.acks = 1, .timeoutMs = 10000, .topic = "orders", .partition = 2, .records = records},
          versions.produce);
      finishRequest(frame);
      print(row, "produce", frame);
    }
  }
  return 0;
}
