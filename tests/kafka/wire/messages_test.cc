/*
 * Checks the Kafka request encoders and response decoders byte for byte against hex fixtures.
 * Request tests build a frame in one vector through beginRequest, a body encoder and
 * finishRequest, then compare its hex text. Response tests strip the size and correlation id where
 * the fixture is a whole frame, decode the body with an explicit version and compare the resulting
 * struct. The last group wraps the decoders in one function type and runs them over cut, extended
 * and malformed bodies. The string constants are shared between tests, so changing one of them
 * moves the expectations of several.
 */
#include "kafka/wire/messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "hex.h"
#include "kafka/wire/frame.h"
#include "kafka/wire/records.h"

namespace op::kafka::wire {
namespace {

using testing::fromHex;
using testing::toHex;

constexpr std::string_view kClientId = "order-producer";
// 29 bytes including the tabs, which gives the value length 0000001d in the message sets and its
// zigzag form 3a in the record batch. kValueHex spells the same bytes and must change along with
// it.
constexpr std::string_view kValue = "books\tnovel\t3\t2026-12-31\t90\tY";
// Milliseconds. It shows up as the 8 bytes 000001a2c9657800 in message format 1 and twice in the
// record batch, as base and max timestamp. Message format 0 has no field for it.
constexpr int64_t kTimestamp = 1798675200000;

// ---- Requests: whole frames against the protocol notes' worked examples ----

struct RequestCase {
  const char* name;
  ApiKey key;
  // Goes to beginRequest for the header. The lambda in `body` repeats the version by hand for the
  // body encoder, and the two must agree.
  int16_t version;
  int32_t correlationId;
  // Appends the request body to a vector that already holds the frame header.
  std::function<void(std::vector<uint8_t>&)> body;
  // Compared directly with toHex output, so it must be lower-case and, unlike fixtures that pass
  // through fromHex, free of blanks.
  std::string hex;
};

// `format` selects the record layout independently of the request version: 2 builds a record
// batch, 0 and 1 build a message set. Acks, timeout and partition are left at the request struct's
// defaults, and kProduceFieldsHex pins those as 1, 10000 ms and 0.
void produceBody(std::vector<uint8_t>& out, int16_t version, int8_t format) {
  std::vector<uint8_t> records;
  if (format == 2) {
    appendRecordBatch(records, kTimestamp, kValue);
  } else {
    appendMessageSet(records, format, kTimestamp, kValue);
  }
  encodeProduceRequest(out, {.topic = "orders", .records = records}, version);
}

// Fields the worked examples share.
const std::string kClientIdHex = "000e6f726465722d70726f6475636572";  // INT16 length 14, text
const std::string kValueHex = "626f6f6b73096e6f76656c093309323032362d31322d33310939300959";
// Must stay defined above kProduceFieldsHex, which concatenates it: strings at namespace scope in
// one source file are initialized in the order of their definitions.
const std::string kTopicHex = "00066f7264657273";  // "orders"
// Produce from acks to the partition index; the records follow.
const std::string kProduceFieldsHex =
    "0001"      // acks 1
    "00002710"  // timeout 10000 ms
    "00000001"  // 1 topic
    + kTopicHex +
    "00000001"   // 1 partition
    "00000000";  // index 0

TEST(Requests, ReproduceTheWorkedExamples) {
  // The size field leaves out its own 4 bytes. Produce v2 has 8 bytes of key, version and
  // correlation id, 16 of client id, 26 of produce fields, 4 of records length and 63 of records:
  // 117. Format 0 lacks the 8-byte timestamp, so 63 becomes 55 and 117 becomes 109. Produce v3
  // adds 2 bytes for the transactional id and carries 97 bytes of records: 153.
  const RequestCase cases[] = {
      {"Produce v2, message format 1", ApiKey::Produce, 2, 7,
       [](auto& out) { produceBody(out, 2, 1); },
       "00000075"               // size 117
       "0000"                   // api key 0: Produce
       "0002"                   // api version 2
       "00000007" +             // correlation id 7
           kClientIdHex +       // client id
           kProduceFieldsHex +  // acks .. partition index
           "0000003f"           // records: 63 bytes
           "0000000000000000"   // message set: offset 0
           "00000033"           // message_size 51
           "94557087"           // CRC-32
           "01"                 // magic 1
           "00"                 // attributes
           "000001a2c9657800"   // timestamp
           "ffffffff"           // null key
           "0000001d" +         // value length 29
           kValueHex},
      {"Produce v3, record batch", ApiKey::Produce, 3, 7, [](auto& out) { produceBody(out, 3, 2); },
       "00000099"               // size 153
       "0000"                   // api key 0
       "0003"                   // api version 3
       "00000007" +             // correlation id 7
           kClientIdHex +       // client id
           "ffff" +             // transactional id: null
           kProduceFieldsHex +  // acks .. partition index
           "00000061"           // records: 97 bytes
           "0000000000000000"   // baseOffset
           "00000055"           // batchLength 85
           "ffffffff"           // partitionLeaderEpoch -1
           "02"                 // magic 2
           "aca4f59c"           // CRC-32C
           "0000"               // attributes
           "00000000"           // lastOffsetDelta
           "000001a2c9657800"   // baseTimestamp
           "000001a2c9657800"   // maxTimestamp
           "ffffffffffffffff"   // producerId -1
           "ffff"               // producerEpoch -1
           "ffffffff"           // baseSequence -1
           "00000001"           // recordCount 1
           "46"                 // record length 35
           "00"                 // record attributes
           "00"                 // timestampDelta
           "00"                 // offsetDelta
           "01"                 // key length -1
           "3a" +               // value length 29
           kValueHex +          // value
           "00"},               // no headers
      {"Produce v0, message format 0", ApiKey::Produce, 0, 7,
       [](auto& out) { produceBody(out, 0, 0); },
       "0000006d"               // size 109
       "0000"                   // api key 0
       "0000"                   // api version 0
       "00000007" +             // correlation id 7
           kClientIdHex +       // client id
           kProduceFieldsHex +  // acks .. partition index
           "00000037"           // records: 55 bytes
           "0000000000000000"   // offset 0
           "0000002b"           // message_size 43
           "9dd7ad44"           // CRC-32
           "00"                 // magic 0
           "00"                 // attributes
           "ffffffff"           // null key
           "0000001d" +         // value length 29
           kValueHex},
      {"Metadata v1, all topics", ApiKey::Metadata, 1, 1,
       [](auto& out) { encodeMetadataRequest(out, {}, 1); },
       "0000001c"          // size 28
       "0003"              // api key 3: Metadata
       "0001"              // api version 1
       "00000001" +        // correlation id 1
           kClientIdHex +  // client id
           "ffffffff"},    // topics: null = all
      {"Metadata v0, all topics", ApiKey::Metadata, 0, 1,
       [](auto& out) { encodeMetadataRequest(out, {}, 0); },
       "0000001c"          // size 28
       "0003"              // api key 3
       "0000"              // api version 0
       "00000001" +        // correlation id 1
           kClientIdHex +  // client id
           "00000000"},    // topics: empty = all in v0
      {"Metadata v5, one topic, auto-create", ApiKey::Metadata, 5, 2,
       [](auto& out) {
         // Size 37 is 8 bytes of key, version and correlation id, 16 of client id, 4 of topic
         // count, 8 of topic name and 1 for the flag.
         encodeMetadataRequest(out, {.topics = {{"orders"}}, .allowAutoTopicCreation = true}, 5);
       },
       "00000025"          // size 37
       "0003"              // api key 3
       "0005"              // api version 5
       "00000002" +        // correlation id 2
           kClientIdHex +  // client id
           "00000001" +    // 1 topic
           kTopicHex +     // name
           "01"},          // allow_auto_topic_creation
      {"ApiVersions v3", ApiKey::ApiVersions, 3, 1,
       [](auto& out) { encodeApiVersionsRequest(out, {}, 3); },
       "0000002f"                            // size 47
       "0012"                                // api key 18: ApiVersions
       "0003"                                // api version 3
       "00000001" +                          // correlation id 1
           kClientIdHex +                    // client id: INT16 length in header v2 too
           "00"                              // header tagged fields
           "0f6f726465722d70726f6475636572"  // software name: compact, length + 1
           "06312e302e30"                    // software version "1.0.0"
           "00"},                            // body tagged fields
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    // No header version is passed in. Key and version alone have to decide on the tagged-fields
    // byte that follows the client id in the ApiVersions v3 frame and in none of the others.
    beginRequest(out, c.key, c.version, c.correlationId, kClientId);
    c.body(out);
    // Has to come after the body: the size at the front of the frame counts bytes that do not
    // exist until the body encoder has run.
    finishRequest(out);
    // A mismatch does not end the loop, so one run reports all the cases that differ.
    EXPECT_EQ(toHex(out), c.hex) << c.name;
  }
}

// Checks body encoders on their own, without beginRequest and finishRequest, so the expected hex
// has no size, key or client id.
TEST(Requests, BodiesWithoutAWorkedExample) {
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> body;
    const char* hex;
  };
  const Case cases[] = {
      {"Metadata v4, two topics, no auto-create",
       [](auto& out) {
         // A two-element array: count 2, then "a" and "orders", each with an INT16 length, and a
         // last byte 00 for the flag set to false.
         encodeMetadataRequest(out, {.topics = {{"a", "orders"}}, .allowAutoTopicCreation = false},
                               4);
       },
       "00000002 000161 00066f7264657273 00"},
      {"Metadata v4, all topics: null array, then the flag",
       [](auto& out) {
         // From v1 on a null array (count -1) asks for all topics, while a count of 0 asks for
         // none. The v1 case with an empty vector further down covers that other half.
         encodeMetadataRequest(out, {.topics = std::nullopt, .allowAutoTopicCreation = true}, 4);
       },
       "ffffffff 01"},
      {"Metadata v1, named topic: no flag before v4",
       [](auto& out) {
         // The flag is set to true on purpose. The expected bytes end with the topic name, so an
         // encoder that wrote the flag below v4 would add a byte and fail here.
         encodeMetadataRequest(out, {.topics = {{"orders"}}, .allowAutoTopicCreation = true}, 1);
       },
       "00000001 00066f7264657273"},
      {"Metadata v1, empty list: no topics",
       [](auto& out) { encodeMetadataRequest(out, {.topics = std::vector<std::string>{}}, 1); },
       "00000000"},
      {"ApiVersions v0: empty body", [](auto& out) { encodeApiVersionsRequest(out, {}, 0); }, ""},
      {"Produce v2, acks and timeout as given, empty records",
       [](auto& out) {
         // Each field differs from the values the worked examples use: acks -1 is ffff, timeout 5,
         // partition 2. Empty records are written as length 0, not as the null length -1.
         encodeProduceRequest(
             out, {.acks = -1, .timeoutMs = 5, .topic = "t", .partition = 2, .records = {}}, 2);
       },
       "ffff 00000005 00000001 000174 00000001 00000002 00000000"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out = {0xab};  // encoders append
    c.body(out);
    // Sending the expected text through fromHex and toHex removes its blanks. The leading "ab"
    // must still be there, which catches an encoder that clears or overwrites the vector it is
    // given.
    EXPECT_EQ(toHex(out), "ab" + toHex(fromHex(c.hex))) << c.name;
  }
}

// ---- Responses ----

// A response frame from the protocol notes: size and correlation id, then the body.
std::vector<uint8_t> bodyOfFrame(std::string_view frameHex) {
  auto frame = fromHex(frameHex);
  // The first 8 bytes are size and correlation id, and the slice at the end starts right after
  // them. EXPECT_ is used because gtest's fatal ASSERT_ macros need a function that returns void.
  EXPECT_GE(frame.size(), 8u);
  // Guards against typing errors in the fixtures by rebuilding the big-endian size from the real
  // length. The size does not count itself: the Metadata v1 frame has 82 bytes and starts with
  // 0000004e, which is 78.
  EXPECT_EQ(toHex(std::span(frame).first(4)),
            toHex(std::vector<uint8_t>{static_cast<uint8_t>((frame.size() - 4) >> 24),
                                       static_cast<uint8_t>((frame.size() - 4) >> 16),
                                       static_cast<uint8_t>((frame.size() - 4) >> 8),
                                       static_cast<uint8_t>(frame.size() - 4)}));
  return {frame.begin() + 8, frame.end()};
}

// The expected value exactly as the v1 layout carries it; clusterAt adapts a copy for other
// versions. It is built once on first use and shared, so it is handed out as const.
const MetadataResponse& kCluster() {
  static const MetadataResponse cluster = {
      .throttleTimeMs = 0,
      .brokers = {{.nodeId = 1, .host = "localhost", .port = 9092, .rack = std::nullopt}},
      .clusterId = std::nullopt,
      .controllerId = 1,
      .topics = {{.errorCode = 0,
                  .name = "orders",
                  .isInternal = false,
                  .partitions = {{.errorCode = 0,
                                  .partition = 0,
                                  .leader = 1,
                                  .replicas = {1},
                                  .isr = {1},
                                  .offlineReplicas = {}}}}},
  };
  return cluster;
}

// Bodies of one cluster (broker 1 at localhost:9092, topic "orders" with partition 0 led by
// 1) in each Metadata response layout.
constexpr const char* kBrokerV0 = "00000001 00000001 00096c6f63616c686f7374 00002384";
// Topic and partition entries nest: the partition count and its entries sit inside the topic
// entry, and the two replica lists inside the partition entry.
constexpr const char* kTopicsV0 =
    "00000001 0000 00066f7264657273"        // 1 topic: error 0, "orders"
    "00000001 0000 00000000 00000001"       // 1 partition: error 0, index 0, leader 1
    "00000001 00000001 00000001 00000001";  // replicas [1], isr [1]
// The same topic as in v0 with one byte more, is_internal, between the topic name and the
// partition count.
constexpr const char* kTopicsV1 =
    "00000001 0000 00066f7264657273 00"  // + is_internal false
    "00000001 0000 00000000 00000001 00000001 00000001 00000001 00000001";

// Assembles the body for versions 0 to 5 by adding the fields each version brings in, in wire
// order. The text contains blanks, so callers pass it through fromHex.
std::string metadataBody(int16_t version) {
  std::string hex;
  if (version >= 3) hex += "00000000";  // throttle_time_ms
  hex += kBrokerV0;
  // The rack is a field of the broker entry. Appending it after kBrokerV0 puts it in the right
  // place because the list holds a single broker.
  if (version >= 1) hex += "ffff";                          // rack: null
  if (version >= 2) hex += "000c746573742d636c7573746572";  // cluster id "test-cluster"
  if (version >= 1) hex += "00000001";                      // controller id
  // v0 leaves early because its topic entry has no is_internal byte.
  if (version == 0) return hex + kTopicsV0;
  hex += kTopicsV1;
  // Offline replicas belong to the partition entry. Adding them at the very end works because the
  // one partition of the one topic is the last thing in the body; a second topic or partition
  // would need them in the middle.
  if (version >= 5) hex += "00000000";  // offline replicas []
  return hex;
}

// The struct that metadataBody(version) should decode to. Throttle time and offline replicas need
// no adjustment, since the fixture sends 0 and an empty list, the same values expected when a
// layout has no such field.
MetadataResponse clusterAt(int16_t version) {
  MetadataResponse want = kCluster();
  if (version == 0) want.controllerId = -1;  // not in v0: the default
  if (version >= 2) want.clusterId = "test-cluster";
  return want;
}

TEST(MetadataResponse, WorkedExamples) {
  // The body carries no version of its own, so the version passed here must be the one the fixture
  // was written for.
  auto v1 = decodeMetadataResponse(
      bodyOfFrame("0000004e00000001000000010000000100096c6f63616c686f737400002384ffff000000010000 "
                  "0001000000066f72646572730000000001000000000000000000010000000100000001000000010 "
                  "0000001"),
      1);
  // Fatal on purpose: the next line dereferences the result, which is undefined when it holds an
  // error. The other decoder tests follow the same pattern.
  ASSERT_TRUE(v1.has_value()) << v1.error().text;
  EXPECT_EQ(*v1, kCluster());

  // Size 0x64 is 100: 4 bytes of correlation id and 96 of body, the same length that
  // metadataBody(5) produces.
  auto v5 = decodeMetadataResponse(
      bodyOfFrame("000000640000000200000000000000010000000100096c6f63616c686f737400002384ffff000c "
                  "746573742d636c75737465720000000100000001000000066f7264657273000000000100000000 "
                  "0000000000010000000100000001000000010000000100000000"),
      5);
  ASSERT_TRUE(v5.has_value()) << v5.error().text;
  EXPECT_EQ(*v5, clusterAt(5));
}

TEST(MetadataResponse, EveryLayout) {
  // Versions 3 and 4 have identical response bodies here, so both numbers must lead to the same
  // layout.
  for (int16_t version = 0; version <= 5; ++version) {
    auto got = decodeMetadataResponse(fromHex(metadataBody(version)), version);
    ASSERT_TRUE(got.has_value()) << "v" << version << ": " << got.error().text;
    EXPECT_EQ(*got, clusterAt(version)) << "v" << version;
  }
}

// Complements the shared cluster, whose zero throttle and empty offline list look the same as
// fields that were not read at all. Here most fields have telling values, and two brokers and two
// topics show that the reader is at the right offset when an entry ends. Error codes inside the
// body are data: the decode itself still succeeds.
TEST(MetadataResponse, FieldsBeyondTheExample) {
  // v5: throttle 7, two brokers (the second with rack "r1"), null cluster id, controller -1, a
  // topic with error 5 and no partitions, an internal topic whose partition has no leader,
  // replicas [2,3], isr [] and offline [3].
  const std::string hex =
      "00000007"                           // throttle 7
      "00000002"                           // 2 brokers
      "00000001 000161 00000001 ffff"      // 1 "a":1, rack null
      "00000002 000162 00000002 00027231"  // 2 "b":2, rack "r1"
      "ffff"                               // cluster id null
      "ffffffff"                           // controller -1
      "00000002"                           // 2 topics
      "0005 000178 00 00000000"            // error 5, "x", not internal, no partitions
      "0000 00015f 01 00000001"            // "_", internal, 1 partition:
      "0005 00000003 ffffffff"             //   error 5, index 3, leader -1
      "00000002 00000002 00000003"         //   replicas [2, 3]
      "00000000"                           //   isr []
      "00000001 00000003";                 //   offline [3]
  auto got = decodeMetadataResponse(fromHex(hex), 5);
  ASSERT_TRUE(got.has_value()) << got.error().text;
  const MetadataResponse want = {
      .throttleTimeMs = 7,
      .brokers = {{1, "a", 1, std::nullopt}, {2, "b", 2, "r1"}},
      .clusterId = std::nullopt,
      .controllerId = -1,
      .topics = {{.errorCode = 5, .name = "x", .isInternal = false, .partitions = {}},
                 {.errorCode = 0,
                  .name = "_",
                  .isInternal = true,
                  .partitions = {{.errorCode = 5,
                                  .partition = 3,
                                  .leader = -1,
                                  .replicas = {2, 3},
                                  .isr = {},
                                  .offlineReplicas = {3}}}}},
  };
  EXPECT_EQ(*got, want);
}

// Size 46, correlation id 7, then topic "orders" with partition 0: error 0, offset 0x2a = 42, log
// append time -1 and throttle 0. The split inside the run of ff bytes is harmless because fromHex
// skips blanks.
constexpr const char* kProduceV2Frame =
    "0000002e000000070000000100066f726465727300000001000000000000000000000000002affffffffffffff "
    "ff00000000";

TEST(ProduceResponse, EveryVersion) {
  // The partition initializer is positional: partition, error code, offset, log append time.
  const ProduceResponse v2 = {
      .topics = {{.name = "orders", .partitions = {{0, 0, 42, -1}}}},
      .throttleTimeMs = 0,
  };
  // The response layout is the same in v2 and v3, so one frame serves both.
  for (int16_t version : {2, 3}) {
    auto got = decodeProduceResponse(bodyOfFrame(kProduceV2Frame), version);
    ASSERT_TRUE(got.has_value()) << got.error().text;
    EXPECT_EQ(*got, v2);
  }
  // v0: no log append time, no throttle; v1 adds the throttle at the end.
  const std::string v0 =
      "00000001 00066f7264657273 00000002 00000000 0006 ffffffffffffffff"  // partition 0: error 6
      "00000002 0000 0000000000000009";                                    // partition 2: offset 9
  // v0 sends no log append time, and the expected -1 is what the decoder must supply in its place.
  // The same -1 for the offset of partition 0 does come from the wire, as eight ff bytes.
  const ProduceResponse want0 = {
      .topics = {{.name = "orders", .partitions = {{0, 6, -1, -1}, {2, 0, 9, -1}}}},
      .throttleTimeMs = 0};
  auto got0 = decodeProduceResponse(fromHex(v0), 0);
  ASSERT_TRUE(got0.has_value()) << got0.error().text;
  EXPECT_EQ(*got0, want0);
  // The v1 body is the v0 body plus a throttle of 0x64 = 100 ms, so the topics must decode just as
  // before.
  auto got1 = decodeProduceResponse(fromHex(v0 + "00000064"), 1);
  ASSERT_TRUE(got1.has_value()) << got1.error().text;
  ProduceResponse want1 = want0;
  want1.throttleTimeMs = 100;
  EXPECT_EQ(*got1, want1);
  // No topics at all decodes: the producer reports the missing partition itself.
  auto empty = decodeProduceResponse(fromHex("00000000 00000000"), 2);
  // The body is two zero words, a topic count of 0 and a throttle of 0.
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->topics.empty());
}

TEST(ProduceResponse, OnePartitionIsPickedFromTheAnswer) {
  // Two topics; "orders" lists partition 2 twice: the first entry counts.
  const std::string body =
      "00000002"
      "00056f74686572 00000001 00000002 0007 0000000000000005"  // other/2: error 7
      "00066f7264657273 00000003"
      "00000000 0006 ffffffffffffffff"  // orders/0: error 6
      "00000002 0000 0000000000000009"  // orders/2: offset 9
      "00000002 0000 0000000000000063"  // orders/2 again
      "00000064";                       // throttle (v1)
  struct Case {
    const char* topic;
    int32_t partition;
    // nullopt means that the body decoded well but has no entry for this topic and partition. That
    // is a different outcome from a decode error, which the outer result reports.
    std::optional<ProducePartitionResponse> want;
  };
  // Partition 2 occurs under both topics, so matching on the number alone would give "orders" the
  // error 7 of "other". For orders/2 the first entry wins with offset 9, not the later one with
  // 0x63 = 99.
  const Case cases[] = {
      {"orders", 2, ProducePartitionResponse{2, 0, 9, -1}},
      {"orders", 0, ProducePartitionResponse{0, 6, -1, -1}},
      {"orders", 1, std::nullopt},
      {"other", 2, ProducePartitionResponse{2, 7, 5, -1}},
      {"missing", 2, std::nullopt},
  };
  for (const Case& c : cases) {
    // Version 1 has no log append time, hence the -1 at the end of each expected entry.
    auto got = decodeProducePartition(fromHex(body), 1, c.topic, c.partition);
    ASSERT_TRUE(got.has_value()) << c.topic << "/" << c.partition << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << c.topic << "/" << c.partition;
  }
}

// In the body the compact count 04 stands for 3 entries of 7 bytes, 6 of data and one empty tag
// section. The error code follows the correlation id directly, with no tagged fields in the
// response header even at v3, so bodyOfFrame's fixed 8-byte cut is right here too.
constexpr const char* kApiVersionsV3Frame =
    "00000021000000010000040000000000030000030000000500001200000003000000000000";
// Error 0x23 = 35, then a 4-byte count of 1 and the range of key 18 from 0 to 3, without tags or
// throttle.
constexpr const char* kUnsupportedVersionFrame = "0000001000000001002300000001001200000003";

TEST(ApiVersionsResponse, EveryVersionAndTheFallbackAnswer) {
  // Each range is api key, lowest and highest version: {3, 0, 5} is 0003 0000 0005 on the wire.
  const std::vector<ApiVersionRange> ranges = {{0, 0, 3}, {3, 0, 5}, {18, 0, 3}};
  auto v3 = decodeApiVersionsResponse(bodyOfFrame(kApiVersionsV3Frame), 3);
  ASSERT_TRUE(v3.has_value()) << v3.error().text;
  EXPECT_EQ(*v3, (ApiVersionsResponse{0, ranges, 0}));

  // v0 | v1/v2 (throttle 5) | v3 with tags in an entry and in the body (skipped)
  const std::string entries = "00000003 000000000003 000300000005 001200000003";
  struct Case {
    int16_t version;
    std::string hex;
    int32_t throttle;
  };
  // In the v3 case the tag sections must be stepped over by their sizes or all later fields shift.
  // The body ends with 02 00 00 03 01 01, which is two tags: number 0 with no data and number 3
  // with the single byte 01. The throttle of 5 stands before them.
  const Case cases[] = {
      {0, "0000" + entries, 0},
      {1, "0000" + entries + "00000005", 5},
      {2, "0000" + entries + "00000005", 5},
      {3,
       "0000 04 000000000003 01 0002 abcd"  // entry tags: tag 1, 2 bytes
       "000300000005 00 001200000003 00 00000005 02 00 00 03 01 01",
       5},
  };
  for (const auto& c : cases) {
    auto got = decodeApiVersionsResponse(fromHex(c.hex), c.version);
    ASSERT_TRUE(got.has_value()) << "v" << c.version << ": " << got.error().text;
    EXPECT_EQ(*got, (ApiVersionsResponse{0, ranges, c.throttle})) << "v" << c.version;
  }

  // A broker that does not take the asked version answers in the v0 layout with code 35.
  for (int16_t version = 0; version <= 3; ++version) {
    auto got = decodeApiVersionsResponse(bodyOfFrame(kUnsupportedVersionFrame), version);
    ASSERT_TRUE(got.has_value()) << "v" << version << ": " << got.error().text;
    EXPECT_EQ(*got, (ApiVersionsResponse{35, {{18, 0, 3}}, 0})) << "v" << version;
  }
  // ... also with an empty list (older brokers).
  auto old = decodeApiVersionsResponse(fromHex("0023 00000000"), 3);
  // Six bytes in total, code 35 and a count of 0, still read in the v0 layout although v3 was
  // asked for.
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(*old, (ApiVersionsResponse{35, {}, 0}));
}

// ---- Strictness: every decoder at every version against damaged bodies ----

using Decoder = std::function<Result<bool>(std::span<const uint8_t>)>;

// A named body that its decoder accepts in full. The damage tests rely on its length being exact,
// with no byte missing and none to spare.
struct GoodBody {
  std::string name;
  Decoder decode;
  std::vector<uint8_t> body;
};

// Gives decoders with different result types one common signature by dropping the decoded value
// and passing the error on unchanged. Function and version are captured by copy, so the returned
// wrapper can be stored in a table.
template <typename F>
Decoder decoderOf(F f, int16_t version) {
  return [f, version](std::span<const uint8_t> b) -> Result<bool> {
    auto r = f(b, version);
    if (!r) return std::unexpected(r.error());
    return true;
  };
}

// Builds the table for the truncation and trailing-byte tests. A new layout or version gets both
// checks by adding an entry here.
std::vector<GoodBody> goodBodies() {
  std::vector<GoodBody> out;
  for (int16_t v = 0; v <= 5; ++v) {
    out.push_back({"Metadata v" + std::to_string(v), decoderOf(decodeMetadataResponse, v),
                   fromHex(metadataBody(v))});
  }
  for (int16_t v = 2; v <= 3; ++v) {
    out.push_back({"Produce v" + std::to_string(v), decoderOf(decodeProduceResponse, v),
                   bodyOfFrame(kProduceV2Frame)});
  }
  for (int16_t v = 2; v <= 3; ++v) {
    out.push_back({"Produce v" + std::to_string(v) + " one partition",
                   [v](std::span<const uint8_t> b) -> Result<bool> {
                     // The wanted partition is the first entry, yet a cut in the throttle after it
                     // must fail as well. The decoder therefore has to read to the end of the body
                     // and cannot stop at the match.
                     auto r = decodeProducePartition(b, v, "orders", 0);
                     if (!r) return std::unexpected(r.error());
                     // A partition that is not in the answer is the value false, not an error.
                     return r->has_value();
                   },
                   bodyOfFrame(kProduceV2Frame)});
  }
  out.push_back({"Produce v0", decoderOf(decodeProduceResponse, 0),
                 fromHex("00000001 00066f7264657273 00000001 00000000 0000 0000000000000001")});
  out.push_back({"ApiVersions v3", decoderOf(decodeApiVersionsResponse, 3),
                 bodyOfFrame(kApiVersionsV3Frame)});
  out.push_back({"ApiVersions v1", decoderOf(decodeApiVersionsResponse, 1),
                 fromHex("0000 00000001 001200000003 00000000")});
  // The refusal body is v0-shaped for each asked version, so the path taken on code 35 is held to
  // the same strictness as the normal layouts.
  for (int16_t v = 0; v <= 3; ++v) {
    out.push_back({"ApiVersions v" + std::to_string(v) + " refusal",
                   decoderOf(decodeApiVersionsResponse, v), bodyOfFrame(kUnsupportedVersionFrame)});
  }
  return out;
}

TEST(ResponseDecoders, EveryTruncationFails) {
  for (const auto& good : goodBodies()) {
    // The undamaged body has to pass first, otherwise the failures below would prove nothing about
    // the cut.
    ASSERT_TRUE(good.decode(good.body).has_value()) << good.name;
    // Starts at 0, so the empty body is covered, and stops one byte short of the full length.
    for (size_t n = 0; n < good.body.size(); ++n) {
      auto got = good.decode(std::span(good.body).first(n));
      ASSERT_FALSE(got.has_value()) << good.name << " cut to " << n << " bytes";
      // The exact error matters: a cut must be reported as missing data and not, for example, as
      // an invalid length, wherever in the body it falls.
      EXPECT_EQ(got.error(), insufficientData()) << good.name << " cut to " << n << " bytes";
    }
  }
}

TEST(ResponseDecoders, TrailingBytesFail) {
  for (const auto& good : goodBodies()) {
    auto longer = good.body;
    // A zero byte could pass for an empty tag section or a false flag. It must still be rejected,
    // because the decoder has to account for the whole body.
    longer.push_back(0);
    auto got = good.decode(longer);
    ASSERT_FALSE(got.has_value()) << good.name;
    EXPECT_EQ(got.error().text, "kafka: error decoding packet: response has 1 trailing bytes")
        << good.name;
  }
}

TEST(ResponseDecoders, AbsurdLengthsAndCounts) {
  // Two kinds of failure are told apart below: a count or length that is valid but larger than the
  // data gives this text, while a negative or forbidden null one gives a message that starts with
  // `prefix`.
  const std::string insufficient = insufficientData().text;
  const std::string prefix = "kafka: error decoding packet: ";
  struct Case {
    const char* name;
    Decoder decode;
    const char* hex;
    std::string failure;
  };
  // Example: 0000 01 00000000 01 00 7f is no error, compact count 1 for zero entries, throttle 0,
  // then one tag with number 0 and size 127 but no data behind it, so data is missing. The cases
  // with an unknown version use an empty body, so the version must be checked before the first
  // read; otherwise the failure would be missing data.
  const Case cases[] = {
      {"broker count beyond the body", decoderOf(decodeMetadataResponse, 1), "7fffffff 00000000",
       insufficient},
      {"null broker array", decoderOf(decodeMetadataResponse, 1), "ffffffff ffffffff 00000000",
       prefix + "invalid array length"},
      {"negative topic count", decoderOf(decodeMetadataResponse, 0), "00000000 fffffffe",
       prefix + "invalid array length"},
      {"host length beyond the body", decoderOf(decodeMetadataResponse, 0),
       "00000001 00000001 7fff 00000000", insufficient},
      {"negative host length", decoderOf(decodeMetadataResponse, 0),
       "00000001 00000001 fffe 00000000 00000000", prefix + "invalid string length"},
      {"null host", decoderOf(decodeMetadataResponse, 0),
       "00000001 00000001 ffff 00000000 00000000", prefix + "invalid string length"},
      {"rack length -2", decoderOf(decodeMetadataResponse, 1),
       "00000001 00000001 0000 00000000 fffe 00000000 00000000", prefix + "invalid string length"},
      {"replica count beyond the body", decoderOf(decodeMetadataResponse, 0),
       "00000000 00000001 0000 0000 00000001 0000 00000000 00000000 10000000 00000000",
       insufficient},
      {"partition count beyond the body", decoderOf(decodeProduceResponse, 2),
       "00000001 0000 40000000 00000000", insufficient},
      {"null produce responses", decoderOf(decodeProduceResponse, 2), "ffffffff 00000000",
       prefix + "invalid array length"},
      {"compact entry count beyond the body", decoderOf(decodeApiVersionsResponse, 3),
       "0000 ffffffff07 00000000 00", insufficient},
      {"null compact entry array", decoderOf(decodeApiVersionsResponse, 3), "0000 00 00000000 00",
       prefix + "invalid compact array length"},
      {"varint of six bytes", decoderOf(decodeApiVersionsResponse, 3),
       "0000 808080808001 00000000 00", prefix + "varint is too long"},
      {"tag size beyond the body", decoderOf(decodeApiVersionsResponse, 3),
       "0000 01 00000000 01 00 7f", insufficient},
      {"tag count beyond the body", decoderOf(decodeApiVersionsResponse, 3),
       "0000 01 00000000 ffffffff0f", insufficient},
      {"api key count beyond the body", decoderOf(decodeApiVersionsResponse, 0), "0000 00010000",
       insufficient},
      {"unknown Metadata version", decoderOf(decodeMetadataResponse, 6), "",
       prefix + "unsupported Metadata response version 6"},
      {"unknown Produce version", decoderOf(decodeProduceResponse, 4), "",
       prefix + "unsupported Produce response version 4"},
      {"negative ApiVersions version", decoderOf(decodeApiVersionsResponse, -1), "",
       prefix + "unsupported ApiVersions response version -1"},
  };
  for (const auto& c : cases) {
    auto got = c.decode(fromHex(c.hex));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().text, c.failure) << c.name;
    // Missing data, invalid lengths and unsupported versions all share this one kind, so the text
    // alone tells them apart.
    EXPECT_EQ(got.error().kind, ErrorKind::Decode) << c.name;
  }
}

}  // namespace
}  // namespace op::kafka::wire
