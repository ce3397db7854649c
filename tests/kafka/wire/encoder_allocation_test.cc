// The request encoders run once per send: with a reused buffer they must not allocate.
#include <gtest/gtest.h>

#include "allocation_counter.h"
#include "kafka/wire/frame.h"
#include "kafka/wire/messages.h"
#include "kafka/wire/records.h"

namespace op::kafka::wire {
namespace {

TEST(Encoders, NoAllocationWithReusedBuffers) {
  std::vector<uint8_t> frame, records;
  // The buffers grow here, before counting starts. Reusing them keeps their capacity, so the
  // encoders find room for the 200-byte value and the headers.
  frame.reserve(4096);
  records.reserve(4096);
  const std::string value(200, 'v');
  const MetadataRequest allTopics{.topics = std::nullopt, .allowAutoTopicCreation = false};
  // Counting begins after the value is built, since a string of 200 characters allocates as well.
  testing::startCountingAllocations();
  for (int format = 0; format <= 2; ++format) {
    for (int i = 0; i < 3; ++i) {
      records.clear();
      if (format == 2) {
        appendRecordBatch(records, 1798675200000, value);
      } else {
        appendMessageSet(records, static_cast<int8_t>(format), 1798675200000, value);
      }
      // Each record format goes with a Produce version that carries it: format 0 with version 0, 1
      // with 2, and 2 with 3.
      const int16_t version = format == 0 ? 0 : format == 1 ? 2 : 3;
      beginRequest(frame, ApiKey::Produce, version, i, "order-producer");
      encodeProduceRequest(
          frame,
          {.acks = 1, .timeoutMs = 10000, .topic = "orders", .partition = 1, .records = records},
          version);
      finishRequest(frame);
      beginRequest(frame, ApiKey::Metadata, 5, i, "order-producer");
      encodeMetadataRequest(frame, allTopics, 5);
      finishRequest(frame);
    }
  }
  EXPECT_EQ(testing::stopCountingAllocations(), 0);
}

}  // namespace
}  // namespace op::kafka::wire
