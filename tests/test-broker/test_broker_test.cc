// The test broker against the byte layouts of the Kafka protocol (frames from the protocol
// notes' worked examples, sent byte for byte), its script, and its life cycle.

#include "test-broker/test_broker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "kafka/wire/frame.h"
#include "kafka/wire/reader.h"
#include "kafka/wire/records.h"
#include "test-broker/raw_client.h"
#include "test-broker/record_parser.h"

namespace op::test {
namespace {

using namespace std::chrono_literals;
using kafka::wire::Reader;

// Produce v2, message format 1: client "order-producer", correlation id 7, acks 1, timeout
// 10000, topic "orders", partition 0, null key, timestamp 1798675200000.
const char* const kProduceV2 =
    "000000750000000200000007000e6f726465722d70726f64756365720001000027100000000100066f726465727300"
    "000001000000000000003f000000000000000000000033945570870100000001a2c9657800ffffffff0000001d626f"
    "6f6b73096e6f76656c093309323032362d31322d33310939300959";
// The same message as Produce v3 with one record batch (CRC-32C 0xaca4f59c at frame offset 0x4d).
const char* const kProduceV3 =
    "000000990000000300000007000e6f726465722d70726f6475636572ffff0001000027100000000100066f72646572"
    "73000000010000000000000061000000000000000000000055ffffffff02aca4f59c000000000000000001a2c96578"
    "00000001a2c9657800ffffffffffffffffffffffffffff0000000146000000013a626f6f6b73096e6f76656c093309"
    "323032362d31322d3331093930095900";
// The same message as Produce v0, message format 0.
const char* const kProduceV0 =
    "0000006d0000000000000007000e6f726465722d70726f64756365720001000027100000000100066f726465727300"
    "000001000000000000003700000000000000000000002b9dd7ad440000ffffffff0000001d626f6f6b73096e6f7665"
    "6c093309323032362d31322d33310939300959";
// 29 bytes, the 0000001d that stands in front of the value in the v0 and v2 frames.
const char* const kValue = "books\tnovel\t3\t2026-12-31\t90\tY";
// 0x01a2c9657800, as it stands in the v2 and v3 frames. The v0 frame has no timestamp.
constexpr int64_t kTimestamp = 1798675200000;

// Byte offsets in the frames above.
constexpr size_t kVersionAt = 6;
// The message size field is the 4 bytes just before the checksum, and the format byte lies between
// the checksum and the attributes.
constexpr size_t kV2MessageCrcAt = 0x46, kV2AttributesAt = 0x4b;
// These fit kProduceV3 alone: Produce v3 has a transactional id in its header, and a record batch
// is laid out differently from a message.
constexpr size_t kV3BatchCrcAt = 0x4d, kV3CountAt = 0x75, kV3LastDeltaAt = 0x53;

std::vector<uint8_t> frame(const char* hex) {
  return fromHex(hex);
}

// Writes v big-endian over the four bytes at `at`, which must all lie inside the frame. At offset
// 0 this is the frame's size.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    f[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Recomputes the checksum after an edit, so that the edit itself is what the broker sees.
void fixMessageCrc(std::vector<uint8_t>& f) {
  // The checksum covers everything after its own four bytes. Taking the rest of the frame is right
  // because the single message ends where the frame ends.
  put32(f, kV2MessageCrcAt, crc32Ieee(std::span(f).subspan(kV2MessageCrcAt + 4)));
}
// Same idea for a batch, with CRC-32C. The batch length and the format byte come before the
// checksum and are not covered, so an edit there would need no new one.
void fixBatchCrc(std::vector<uint8_t>& f) {
  put32(f, kV3BatchCrcAt, crc32Castagnoli(std::span(f).subspan(kV3BatchCrcAt + 4)));
}

// The defaults are values that the expected answers do not have, so a field that was never read
// shows up in a comparison.
struct ProduceAnswer {
  int32_t correlationId = 0;
  std::string topic;
  int32_t partitions = 0;
  int32_t partition = -1;
  int16_t errorCode = -100;
  int64_t baseOffset = -100;
};

// Decodes an answer for one topic, starting after the 4-byte size. Mismatches are recorded with
// EXPECT and decoding goes on, because ASSERT cannot be used in a function that returns a value.
ProduceAnswer decodeProduceAnswer(const std::vector<uint8_t>& f, int16_t version) {
  Reader r{std::span<const uint8_t>(f).subspan(4)};
  ProduceAnswer a;
  a.correlationId = r.int32();
  EXPECT_EQ(r.int32(), 1);
  a.topic = std::string(r.string());
  a.partitions = r.int32();
  // An answer without the partition is decoded too; errorCode and baseOffset then stay at -100.
  // The OmitPartition fault relies on this.
  if (a.partitions == 1) {
    a.partition = r.int32();
    a.errorCode = r.int16();
    a.baseOffset = r.int64();
    // The append time came with v2 and the throttle time with v1. Passing the wrong version leaves
    // bytes over or runs past the end, which the last two checks catch.
    if (version >= 2) {
      EXPECT_EQ(r.int64(), -1);  // log_append_time_ms
    }
  }
  if (version >= 1) {
    EXPECT_EQ(r.int32(), 0);  // throttle_time_ms
  }
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  return a;
}

// A failed start fails the test with the broker's own reason and returns null.
std::unique_ptr<TestCluster> startCluster(ClusterOptions options) {
  std::string error;
  auto cluster = TestCluster::start(std::move(options), &error);
  EXPECT_TRUE(cluster) << error;
  return cluster;
}

// The recorded Produce frames name the topic "orders" and partition 0, so this is the smallest
// cluster that accepts them.
ClusterOptions ordersCluster(int brokers = 1, int32_t partitions = 1) {
  ClusterOptions o;
  o.brokers = brokers;
  o.topics = {{"orders", partitions}};
  return o;
}

// Sends one frame on a new connection and returns the answer.
std::optional<std::vector<uint8_t>> roundTrip(uint16_t port, const std::vector<uint8_t>& f) {
  // The connection lives just for this call and is closed on return. A refused connection, a
  // failed send and a missing answer all come back as nullopt. An answer still has its 4-byte size
  // in front, which the decoders skip.
  RawClient client(port);
  if (!client.connected() || !client.send(f)) return std::nullopt;
  return client.receive();
}

// ---- produce ----

struct GoldenProduce {
  const char* name;
  const char* hex;
  int16_t version;
  int8_t magic;
  // -1 for message format 0, which has no timestamp field.
  int64_t timestamp;
};

class GoldenProduceTest : public ::testing::TestWithParam<GoldenProduce> {};

// Runs for each message format. The same bytes are sent twice on one connection, so both the
// answers and the stored messages have to differ in their offsets alone.
TEST_P(GoldenProduceTest, StoresTheMessageAndAnswersWithConsecutiveOffsets) {
  const auto& c = GetParam();
  auto cluster = startCluster(ordersCluster());
  const auto request = frame(c.hex);
  RawClient client(cluster->broker(0).port());
  // The frames themselves always say offset 0; 0 and then 1 can only come from the broker's own
  // counting.
  for (int64_t expectedOffset : {0, 1}) {
    ASSERT_TRUE(client.send(request));
    auto answer = client.receive();
    ASSERT_TRUE(answer);
    auto a = decodeProduceAnswer(*answer, c.version);
    EXPECT_EQ(a.correlationId, 7);
    EXPECT_EQ(a.topic, "orders");
    EXPECT_EQ(a.partition, 0);
    EXPECT_EQ(a.errorCode, 0);
    EXPECT_EQ(a.baseOffset, expectedOffset);
  }
  auto messages = cluster->messages();
  ASSERT_EQ(messages.size(), 2u);
  for (int64_t i = 0; i < 2; ++i) {
    EXPECT_EQ(messages[i], (StoredMessage{.topic = "orders",
                                          .partition = 0,
                                          .offset = i,
                                          .timestampMs = c.timestamp,
                                          .magic = c.magic,
                                          .key = std::nullopt,
                                          .value = kValue}));
  }
  auto requests = cluster->requests(kProduceKey);
  ASSERT_EQ(requests.size(), 2u);
  const auto& rec = requests[0];
  EXPECT_EQ(rec.apiVersion, c.version);
  EXPECT_EQ(rec.correlationId, 7);
  EXPECT_EQ(rec.clientId, "order-producer");
  EXPECT_EQ(rec.acks, 1);
  EXPECT_EQ(rec.timeoutMs, 10000);
  // The v3 frame carries a null transactional id and the older versions have no such field; both
  // are recorded as nullopt.
  EXPECT_EQ(rec.transactionalId, std::nullopt);
  // The recording keeps the request as it was sent, including the size in front.
  EXPECT_EQ(rec.raw, request);
  ASSERT_EQ(rec.partitions.size(), 1u);
  EXPECT_EQ(rec.partitions[0].topic, "orders");
  EXPECT_EQ(rec.partitions[0].magic, c.magic);
  EXPECT_EQ(rec.partitions[0].recordCount, 1);
  EXPECT_EQ(cluster->nextOffset("orders", 0), 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, GoldenProduceTest,
                         ::testing::Values(GoldenProduce{"v0_format0", kProduceV0, 0, 0, -1},
                                           GoldenProduce{"v2_format1", kProduceV2, 2, 1,
                                                         kTimestamp},
                                           GoldenProduce{"v3_batch", kProduceV3, 3, 2, kTimestamp}),
                         [](const auto& info) { return std::string(info.param.name); });

// One expected answer serves v2 and v3, since the two versions answer in the same layout.
TEST(TestBroker, ProduceAnswerMatchesTheProtocolLayoutByteForByte) {
  auto cluster = startCluster(ordersCluster());
  // The worked example answers base offset 42; a fresh partition answers 0.
  const auto expected = fromHex(
      "0000002e000000070000000100066f726465727300000001000000000000000000000000002affffffffffff"
      "ffff00000000");
  for (const char* hex : {kProduceV2, kProduceV3}) {
    cluster->clearRequests();
    auto answer = roundTrip(cluster->broker(0).port(), frame(hex));
    ASSERT_TRUE(answer);
    auto want = expected;
    // The base offset fills bytes 0x1e to 0x25, so this is its low byte. The 0x2a of the example
    // becomes 0 for the first frame and 1 for the second, which goes to the same partition.
    want[0x25] = static_cast<uint8_t>(cluster->nextOffset("orders", 0) - 1);
    EXPECT_EQ(toHex(*answer), toHex(want));
  }
}

struct Corruption {
  const char* name;
  const char* hex;
  // A plain function pointer is enough because the edits capture nothing.
  void (*edit)(std::vector<uint8_t>&);
};

class CorruptRecordsTest : public ::testing::TestWithParam<Corruption> {};

// Every edit must be refused in the partition's code, with the connection left open, no message
// stored and no offset used up.
TEST_P(CorruptRecordsTest, GetCode2AndStoreNothing) {
  auto cluster = startCluster(ordersCluster());
  auto request = frame(GetParam().hex);
  GetParam().edit(request);
  auto answer = roundTrip(cluster->broker(0).port(), request);
  ASSERT_TRUE(answer) << "the connection stays up for a corrupt partition";
  // Read after the edit, since two of the edits change the version and the answer follows the
  // version that was sent.
  const int16_t version = static_cast<int16_t>(request[kVersionAt + 1]);
  auto a = decodeProduceAnswer(*answer, version);
  EXPECT_EQ(a.errorCode, 2);
  EXPECT_EQ(a.baseOffset, -1);
  EXPECT_EQ(cluster->messageCount(), 0u);
  EXPECT_EQ(cluster->nextOffset("orders", 0), 0);
}

// The first four edits break a checksum or the bytes under it; in the v3 frame the value's last
// byte is the one before the last, as a zero header count follows it. The next two put a message
// format under a Produce version that does not carry it. The message size is really 51 (0x33), so
// 52 reaches one byte past the record set, whose 63 bytes are 8 of offset, 4 of size and the
// message.
INSTANTIATE_TEST_SUITE_P(
    Edits, CorruptRecordsTest,
    ::testing::Values(
        Corruption{"crc32_value_byte", kProduceV2, [](auto& f) { f.back() ^= 1; }},
        Corruption{"crc32_field", kProduceV2, [](auto& f) { f[kV2MessageCrcAt] ^= 0x80; }},
        Corruption{"crc32c_value_byte", kProduceV3, [](auto& f) { f[f.size() - 2] ^= 1; }},
        Corruption{"crc32c_field", kProduceV3, [](auto& f) { f[kV3BatchCrcAt + 3] ^= 1; }},
        Corruption{"format0_in_produce_v2", kProduceV0, [](auto& f) { f[kVersionAt + 1] = 2; }},
        Corruption{"format1_in_produce_v1", kProduceV2, [](auto& f) { f[kVersionAt + 1] = 1; }},
        Corruption{"compressed_message", kProduceV2,
                   [](auto& f) {
                     f[kV2AttributesAt] = 1;  // gzip
                     // With the checksum right again, the compression bit is the one thing left to
                     // refuse.
                     fixMessageCrc(f);
                   }},
        Corruption{"message_size_beyond_set", kProduceV2,
                   [](auto& f) { put32(f, kV2MessageCrcAt - 4, 52); }},
        Corruption{"batch_count_above_records", kProduceV3,
                   [](auto& f) {
                     // A count of 2 and a last offset delta of 1 agree with each other, so the
                     // fault is that the batch holds just one record.
                     put32(f, kV3CountAt, 2);
                     put32(f, kV3LastDeltaAt, 1);
                     fixBatchCrc(f);
                   }},
        Corruption{"batch_last_offset_delta", kProduceV3,
                   [](auto& f) {
                     // The count stays at 1, for which the last offset delta has to be 0.
                     put32(f, kV3LastDeltaAt, 1);
                     fixBatchCrc(f);
                   }},
        Corruption{"batch_zero_records", kProduceV3,
                   [](auto& f) {
                     put32(f, kV3CountAt, 0);
                     // -1, which is what count - 1 gives for zero records. The two fields agree,
                     // so the empty batch itself has to be refused.
                     put32(f, kV3LastDeltaAt, 0xffffffff);
                     fixBatchCrc(f);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TestBroker, ProduceIsRefusedByNonLeadersAndForUnknownPartitions) {
  auto cluster = startCluster(ordersCluster(2, 1));  // partition 0 led by broker 1
  const auto request = frame(kProduceV2);
  // Takes the index of a broker, which is one less than its id: codeFrom(1) asks broker 2. A
  // request without an answer gives -100, which is no code that the test expects.
  auto codeFrom = [&](size_t broker) {
    auto answer = roundTrip(cluster->broker(broker).port(), request);
    return answer ? decodeProduceAnswer(*answer, 2).errorCode : int16_t{-100};
  };
  EXPECT_EQ(codeFrom(1), 6);
  // Names the broker by id, so the leader is now the one at index 1, and the two brokers swap
  // their answers.
  cluster->setLeader("orders", 0, 2);
  EXPECT_EQ(codeFrom(0), 6);
  EXPECT_EQ(codeFrom(1), 0);
  // Code 3, unknown topic, replaces code 6 on the former leader: without the topic there is no
  // leader to ask for.
  cluster->removeTopic("orders");
  EXPECT_EQ(codeFrom(1), 3);
  cluster->addTopic("orders", 1);  // back, led by broker 1
  EXPECT_EQ(codeFrom(0), 0);
  // One message from before the topic was removed and one from after it came back. The refused
  // requests stored nothing.
  EXPECT_EQ(cluster->messageCount(), 2u);
}

TEST(TestBroker, ProduceWithAcksZeroIsStoredWithoutAnswer) {
  auto cluster = startCluster(ordersCluster());
  auto silent = frame(kProduceV2);
  // The low byte of acks, which is before the record set, so the message checksum stays valid.
  silent[0x1d] = 0;  // acks 0
  RawClient client(cluster->broker(0).port());
  ASSERT_TRUE(client.send(silent));
  ASSERT_TRUE(client.send(frame(kProduceV2)));
  auto answer = client.receive();
  ASSERT_TRUE(answer);
  // Both requests have the same correlation id, so the offset has to tell them apart. Offset 1
  // means that the silent request was stored at 0 and not answered.
  EXPECT_EQ(decodeProduceAnswer(*answer, 2).baseOffset, 1) << "the first answer is the second's";
  EXPECT_EQ(cluster->messageCount(), 2u);
}

TEST(TestBroker, UndecodableOrUnsupportedRequestsCloseTheConnection) {
  // The broker may call onMalformed from another thread, so the list is guarded. Both objects are
  // declared before the cluster and so are still there while it shuts down.
  std::mutex mutex;
  std::vector<std::string> malformed;
  auto options = ordersCluster();
  options.onMalformed = [&](std::string_view why) {
    std::lock_guard lock(mutex);
    malformed.emplace_back(why);
  };
  auto cluster = startCluster(options);
  std::vector<std::vector<uint8_t>> requests;
  auto v4 = frame(kProduceV3);
  // Produce is served from v0 to v3 and Metadata up to v5, so these two requests are each one
  // version too high.
  v4[kVersionAt + 1] = 4;
  requests.push_back(v4);
  auto metadataV6 = fromHex("0000001c0003000600000001000e6f726465722d70726f6475636572ffffffff");
  requests.push_back(metadataV6);
  auto shortBody = frame(kProduceV2);
  shortBody.resize(shortBody.size() - 1);
  // The size is corrected to match the shortened frame. Otherwise the broker would wait for the
  // missing byte instead of finding the body too short.
  put32(shortBody, 0, static_cast<uint32_t>(shortBody.size() - 4));
  requests.push_back(shortBody);
  auto trailing = frame(kProduceV2);
  trailing.push_back(0);
  // Here too the size is corrected, or the extra byte would count as the start of a next frame.
  put32(trailing, 0, static_cast<uint32_t>(trailing.size() - 4));
  requests.push_back(trailing);
  requests.push_back(fromHex("0000000a000100000000000affff"));         // Fetch: not served
  const std::string logLine = "2026/12/31 10:00:00 启动订单生产者\n";  // a size of 0x32303236
  requests.emplace_back(logLine.begin(), logLine.end());
  requests.push_back(fromHex("00000004ffffffff"));  // too short for a request header
  // A new connection for each request, because the broker is expected to close it.
  for (const auto& request : requests) {
    RawClient client(cluster->broker(0).port());
    ASSERT_TRUE(client.send(request));
    EXPECT_TRUE(client.closedByPeer()) << toHex(request);
  }
  EXPECT_EQ(cluster->messageCount(), 0u);
  // Each was reported, the frame sizes by their value; a scripted close is not.
  cluster->script({.apiKey = kProduceKey, .fault = Fault::CloseInstead});
  RawClient scripted(cluster->broker(0).port());
  ASSERT_TRUE(scripted.send(frame(kProduceV2)));
  EXPECT_TRUE(scripted.closedByPeer());
  std::lock_guard lock(mutex);
  // There is one report for each malformed request and none for the scripted close.
  ASSERT_EQ(malformed.size(), requests.size());
  // The second to last request is the log line. Its first four characters, "2026", are read as a
  // big-endian size, 0x32303236 = 842019382.
  EXPECT_EQ(malformed[requests.size() - 2], "frame size 842019382");
  EXPECT_EQ(malformed.back(), "frame size 4");
}

// ---- ApiVersions and Metadata ----

// The protocol notes' Metadata answers name "localhost:9092"; ours name 127.0.0.1 and the port.
std::string withOurBroker(std::string hex, uint16_t port) {
  // A 2-byte length 9, the host name and port 9092 (0x2384). Both host names have 9 characters, so
  // the swap leaves the frame's size and every later offset as they are.
  const std::string theirs = "00096c6f63616c686f737400002384";
  char ours[64];
  std::snprintf(ours, sizeof ours, "0009%s%08x", "3132372e302e302e31", port);  // "127.0.0.1"
  // Answers that name no broker, such as those to ApiVersions, come back unchanged. The first
  // match is replaced, which is enough for a cluster of one broker.
  if (auto at = hex.find(theirs); at != std::string::npos) hex.replace(at, theirs.size(), ours);
  return hex;
}

struct GoldenExchange {
  const char* request;
  const char* answer;
};

// Each request on a new connection must get exactly its answer.
void expectAnswers(uint16_t port, const std::vector<GoldenExchange>& exchanges) {
  for (const auto& e : exchanges) {
    auto answer = roundTrip(port, fromHex(e.request));
    ASSERT_TRUE(answer) << e.request;
    EXPECT_EQ(toHex(*answer), withOurBroker(e.answer, port)) << e.request;
  }
}

TEST(TestBroker, ApiVersionsAnswersMatchTheProtocolLayout) {
  auto cluster = startCluster(ordersCluster());
  // A compact array writes its length plus one, so the three APIs appear as 04 in v3 and as
  // 00000003 in v0. The invalid software name gets its code 0x2a = 42 together with the full list.
  expectAnswers(
      cluster->broker(0).port(),
      {
          // v3 (header v2, software name and version): compact array, tags, throttle.
          {"0000002f0012000300000001000e6f726465722d70726f6475636572000f6f726465722d70726f647563657"
           "206"
           "312e302e3000",
           "00000021000000010000040000000000030000030000000500001200000003000000000000"},
          // v4 is unknown: the v0 layout with code 35 and this broker's ApiVersions range.
          {"0000002f0012000400000001000e6f726465722d70726f6475636572000f6f726465722d70726f647563657"
           "206"
           "312e302e3000",
           "0000001000000001002300000001001200000003"},
          // v0: empty body, INT32 array, no throttle.
          {"000000180012000000000005000e6f726465722d70726f6475636572",
           "0000001c00000005000000000003000000000003000300000005001200000003"},
          // v3 with an invalid software name "a_b": code 42.
          {"000000240012000300000002000e6f726465722d70726f64756365720004615f6206312e302e3000",
           "0000002100000002002a040000000000030000030000000500001200000003000000000000"},
      });
  auto recorded = cluster->requests(kApiVersionsKey);
  // The unsupported version and the invalid name are recorded as well.
  ASSERT_EQ(recorded.size(), 4u);
  EXPECT_EQ(recorded[0].clientSoftwareName, "order-producer");
  EXPECT_EQ(recorded[0].clientSoftwareVersion, "1.0.0");
}

TEST(TestBroker, MetadataAnswersMatchTheProtocolLayout) {
  auto cluster = startCluster(ordersCluster());
  expectAnswers(
      cluster->broker(0).port(),
      {
          // v1, all topics (null array).
          {"0000001c0003000100000001000e6f726465722d70726f6475636572ffffffff",
           "0000004e00000001000000010000000100096c6f63616c686f737400002384ffff000000010000000100000"
           "006"
           "6f726465727300000000010000000000000000000100000001000000010000000100000001"},
          // v5, topic "orders", creation allowed: throttle, cluster id, offline replicas.
          {"000000250003000500000002000e6f726465722d70726f64756365720000000100066f726465727301",
           "000000640000000200000000000000010000000100096c6f63616c686f737400002384ffff000c746573742"
           "d63"
           "6c75737465720000000100000001000000066f7264657273000000000100000000000000000001000000010"
           "0"
           "000001000000010000000100000000"},
      });
  auto recorded = cluster->requests(kMetadataKey);
  ASSERT_EQ(recorded.size(), 2u);
  // A null array asks for all topics and is recorded as nullopt, which keeps it apart from a list
  // of names.
  EXPECT_EQ(recorded[0].topics, std::nullopt);
  EXPECT_EQ(recorded[1].topics, std::vector<std::string>{"orders"});
  EXPECT_TRUE(recorded[1].allowAutoTopicCreation);
}

// Topic-level codes (and partition counts) of a Metadata v5 answer, in order; with
// `partitions`, also every partition's code, index and leader.
std::vector<std::pair<int16_t, int32_t>> topicCodes(
    const std::vector<uint8_t>& f,
    std::vector<std::tuple<int16_t, int32_t, int32_t>>* partitions = nullptr) {
  // Starts after the size and the correlation id. The fields have to be read in exactly this
  // order, even those that are dropped, since nothing in the answer marks where a field begins.
  Reader r{std::span<const uint8_t>(f).subspan(8)};
  r.int32();  // throttle
  // For each broker: id, host, port and a rack that may be null. The cluster id and the
  // controller's id follow the list.
  for (int32_t b = r.int32(); b > 0; --b) {
    r.int32();
    r.string();
    r.int32();
    r.nullableString();
  }
  r.nullableString();
  r.int32();
  std::vector<std::pair<int16_t, int32_t>> out;
  // The check of ok() stops a damaged answer from being read for as long as its count claims.
  for (int32_t t = r.int32(); t > 0 && r.ok(); --t) {
    int16_t code = r.int16();
    r.string();
    r.boolean();
    const int32_t count = r.int32();
    for (int32_t p = 0; p < count; ++p) {
      const int16_t partitionCode = r.int16();
      const int32_t index = r.int32();
      const int32_t leader = r.int32();
      if (partitions) partitions->emplace_back(partitionCode, index, leader);
      // Replicas, in-sync replicas and, since v5, offline replicas. Each is an INT32 count
      // followed by that many INT32 ids, which are skipped.
      for (int k = 0; k < 3; ++k)
        r.skip(4 * static_cast<size_t>(r.int32()));
    }
    // Added after the partitions have been read, because their number is part of the entry.
    out.emplace_back(code, count);
  }
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  return out;
}

TEST(TestBroker, UnknownTopicsAreCreatedOnlyWhenAllowed) {
  // Metadata v5 for "orders": with and without the creation flag.
  auto allow = fromHex(
      "000000250003000500000002000e6f726465722d70726f64756365720000000100066f7264657273"
      "01");
  auto forbid = allow;
  // The creation flag is the last byte of a v5 request.
  forbid.back() = 0;
  using Codes = std::vector<std::pair<int16_t, int32_t>>;
  // Creation needs both the broker's setting and the request's flag. When it happens, the first
  // answer still says 5, leader not available, with no partitions, and the second one shows the
  // topic.
  struct Case {
    const char* name;
    bool autoCreate;
    bool flag;
    Codes first, second;
  } cases[] = {
      {"no_creation", false, true, {{3, 0}}, {{3, 0}}},
      {"created", true, true, {{5, 0}}, {{0, 2}}},
      {"flag_off", true, false, {{3, 0}}, {{3, 0}}},
  };
  for (const auto& c : cases) {
    ClusterOptions o;
    o.autoCreate = c.autoCreate;
    // Not the 1 that a topic might have by default, so the {0, 2} expected in "created" shows that
    // this setting is used.
    o.autoCreatePartitions = 2;
    // Each case needs a new cluster, because a topic created by one would be known to the next.
    auto cluster = startCluster(o);
    const auto& request = c.flag ? allow : forbid;
    auto first = roundTrip(cluster->broker(0).port(), request);
    auto second = roundTrip(cluster->broker(0).port(), request);
    ASSERT_TRUE(first && second) << c.name;
    EXPECT_EQ(topicCodes(*first), c.first) << c.name;
    EXPECT_EQ(topicCodes(*second), c.second) << c.name;
  }
}

TEST(TestBroker, TopicNamesThatKafkaRefusesGetCode17AndAreNeverCreated) {
  namespace wire = kafka::wire;
  ClusterOptions o;
  o.autoCreate = true;
  auto cluster = startCluster(o);
  const uint16_t port = cluster->broker(0).port();
  // The codes of one Metadata answer (v0: creation always asked for; v5: asked for) and of
  // one Produce v3 answer for `name`.
  auto metadataCode = [&](const std::string& name, int16_t version) -> int {
    std::vector<uint8_t> request;
    // beginRequest, the encoding of the body and finishRequest build one complete frame and have
    // to be called in this order.
    wire::beginRequest(request, wire::ApiKey::Metadata, version, 1, "t");
    wire::encodeMetadataRequest(request, {.topics = {{name}}, .allowAutoTopicCreation = true},
                                version);
    wire::finishRequest(request);
    auto answer = roundTrip(port, request);
    // -100 stands for no answer and -101 for one that does not decode or names something else.
    // Neither can be mistaken for a Kafka code.
    if (!answer) return -100;
    // Drops the size and the correlation id, which are not part of the body.
    auto decoded = wire::decodeMetadataResponse(std::span(*answer).subspan(8), version);
    if (!decoded || decoded->topics.size() != 1 || decoded->topics[0].name != name) return -101;
    return decoded->topics[0].errorCode;
  };
  auto produceCode = [&](const std::string& name) -> int {
    std::vector<uint8_t> records, request;
    // One record is enough: each name that is taken adds exactly one message, which the final
    // count relies on.
    wire::appendRecordBatch(records, kTimestamp, kValue);
    wire::beginRequest(request, wire::ApiKey::Produce, 3, 1, "t");
    wire::encodeProduceRequest(request, {.topic = name, .records = records}, 3);
    wire::finishRequest(request);
    auto answer = roundTrip(port, request);
    if (!answer) return -100;
    auto decoded = wire::decodeProduceResponse(std::span(*answer).subspan(8), 3);
    if (!decoded || decoded->topics.size() != 1 || decoded->topics[0].partitions.size() != 1) {
      return -101;
    }
    return decoded->topics[0].partitions[0].errorCode;
  };
  // The names fail by being empty, by being "." or "..", by having 250 characters where 249 are
  // allowed, or by a character outside letters, digits, ".", "_" and "-".
  const std::string refused[] = {"",    ".",   "..",  std::string(250, 'a'), "bad name", "订单",
                                 "a/b", "a:b", "a\tb"};
  for (const std::string& name : refused) {
    SCOPED_TRACE("refused: \"" + name + "\"");
    EXPECT_EQ(metadataCode(name, 0), 17);
    EXPECT_EQ(metadataCode(name, 5), 17);
    // Asked after two Metadata requests that wanted the topic created, so code 3 also shows that
    // neither created it.
    EXPECT_EQ(produceCode(name), 3);
  }
  // The limits themselves are names Kafka takes: created on the first look-up, then served.
  const std::string taken[] = {std::string(249, 'z'), "...", "a", "Orders_2.x-Y"};
  for (const std::string& name : taken) {
    SCOPED_TRACE("taken: \"" + name + "\"");
    // The order of the three calls matters: the first creates the topic and answers 5, the second
    // finds it, and the third can then store a message in it.
    EXPECT_EQ(metadataCode(name, 5), 5);
    EXPECT_EQ(metadataCode(name, 0), 0);
    EXPECT_EQ(produceCode(name), 0);
  }
  // One message for each accepted name and none for the refused ones.
  EXPECT_EQ(cluster->messageCount(), std::size(taken));
}

TEST(TestBroker, MetadataCarriesStandingAndScriptedCodes) {
  auto cluster = startCluster(ordersCluster(1, 2));
  cluster->addTopic("other", 1);
  const auto request = fromHex(
      "000000250003000500000002000e6f726465722d70726f64756365720000000100066f7264657273"
      "01");
  using Codes = std::vector<std::pair<int16_t, int32_t>>;
  // No partition is given, so the code goes on the topic itself; the partitions are still listed,
  // hence {5, 2}.
  cluster->script({.apiKey = kMetadataKey, .topic = "orders", .count = 1, .errorCode = 5});
  auto scripted = roundTrip(cluster->broker(0).port(), request);
  ASSERT_TRUE(scripted);
  EXPECT_EQ(topicCodes(*scripted), (Codes{{5, 2}}));
  auto plain = roundTrip(cluster->broker(0).port(), request);
  ASSERT_TRUE(plain);
  EXPECT_EQ(topicCodes(*plain), (Codes{{0, 2}})) << "one scripted answer only";
  // Unlike a scripted code, this one stays until it is set back to 0 below.
  cluster->setTopicError("orders", 29);
  auto standing = roundTrip(cluster->broker(0).port(), request);
  ASSERT_TRUE(standing);
  EXPECT_EQ(topicCodes(*standing), (Codes{{29, 2}}));
  cluster->setTopicError("orders", 0);

  // Partition codes: scripted for partition 1, standing 9 on partition 0, then no leader.
  using Partitions = std::vector<std::tuple<int16_t, int32_t, int32_t>>;  // code, index, leader
  cluster->script({.apiKey = kMetadataKey, .topic = "orders", .partition = 1, .errorCode = 6});
  cluster->setPartitionError("orders", 0, 9);
  Partitions partitions;
  auto scriptedPartition = roundTrip(cluster->broker(0).port(), request);
  ASSERT_TRUE(scriptedPartition);
  EXPECT_EQ(topicCodes(*scriptedPartition, &partitions), (Codes{{0, 2}}));
  // A standing code on one partition and a scripted code on the other show up in the same answer,
  // while the topic's own code stays 0 and both still name broker 1 as leader.
  EXPECT_EQ(partitions, (Partitions{{9, 0, 1}, {6, 1, 1}}));
  cluster->setPartitionError("orders", 0, 0);
  // -1 takes the leader away. The broker then answers code 5 for the partition without being told
  // to.
  cluster->setLeader("orders", 1, -1);
  // topicCodes() appends to the list, so the entries of the previous answer have to go first.
  partitions.clear();
  auto leaderless = roundTrip(cluster->broker(0).port(), request);
  ASSERT_TRUE(leaderless);
  topicCodes(*leaderless, &partitions);
  EXPECT_EQ(partitions, (Partitions{{0, 0, 1}, {5, 1, -1}}));
}

// ---- script ----

TEST(TestBroker, ScriptedProduceErrorsApplyToTheNextMatchingRequests) {
  auto cluster = startCluster(ordersCluster());
  cluster->script({.apiKey = kProduceKey, .topic = "elsewhere", .count = 5, .errorCode = 10});
  // Without a topic the step matches any Produce request. It comes second in the script but still
  // applies, because the step before it is for a topic that is not asked for.
  cluster->script({.apiKey = kProduceKey, .count = 2, .errorCode = 7});
  RawClient client(cluster->broker(0).port());
  std::vector<int16_t> codes;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(client.send(frame(kProduceV2)));
    auto answer = client.receive();
    ASSERT_TRUE(answer);
    codes.push_back(decodeProduceAnswer(*answer, 2).errorCode);
  }
  // Two requests use up the step and the third is served normally. The two refused ones stored
  // nothing, so one message is counted.
  EXPECT_EQ(codes, (std::vector<int16_t>{7, 7, 0}));
  EXPECT_EQ(cluster->messageCount(), 1u);
  // Steps are counted, not their remaining uses: the first step still has 5 uses but counts as
  // one, and the used-up step is gone.
  EXPECT_EQ(cluster->scriptStepsLeft(), 1u) << "the step for another topic is untouched";
}

TEST(TestBroker, ScriptedFaults) {
  // `stored` tells on which side of the fault the request is applied. A client that gets no answer
  // sees much the same in several cases, and only the stored count tells whether sending again
  // would duplicate the message.
  struct Case {
    const char* name;
    Fault fault;
    bool stored;
    // What the client sees: checks the answer (nullopt when none arrived) and the connection.
    void (*check)(RawClient&, const std::optional<std::vector<uint8_t>>&);
  } cases[] = {
      {"close_instead", Fault::CloseInstead, false,
       [](RawClient& c, const auto& answer) {
         EXPECT_FALSE(answer);
         EXPECT_TRUE(c.closedByPeer());
       }},
      {"close_after_applying", Fault::CloseAfterApplying, true,
       [](RawClient&, const auto& answer) { EXPECT_FALSE(answer); }},
      {"wrong_correlation_id", Fault::WrongCorrelationId, true,
       [](RawClient&, const auto& answer) {
         ASSERT_TRUE(answer);
         // The request has correlation id 7.
         EXPECT_EQ(decodeProduceAnswer(*answer, 2).correlationId, 8);
       }},
      {"truncated_frame", Fault::TruncatedFrame, true,
       [](RawClient&, const auto& answer) { EXPECT_FALSE(answer); }},
      {"omit_partition", Fault::OmitPartition, true,
       [](RawClient&, const auto& answer) {
         ASSERT_TRUE(answer);
         auto a = decodeProduceAnswer(*answer, 2);
         EXPECT_EQ(a.topic, "orders");
         // The topic is present with an empty partition list, so the answer still decodes in full.
         EXPECT_EQ(a.partitions, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cluster = startCluster(ordersCluster());
    cluster->script({.apiKey = kProduceKey, .fault = c.fault});
    RawClient client(cluster->broker(0).port());
    ASSERT_TRUE(client.send(frame(kProduceV2)));
    // The limit keeps the cases without an answer from waiting for long.
    auto answer = client.receive(2000);
    c.check(client, answer);
    EXPECT_EQ(cluster->messageCount(), c.stored ? 1u : 0u);
  }
}

TEST(TestBroker, OversizedFrameClaimsMoreThanAnyClientTakes) {
  auto cluster = startCluster(ordersCluster());
  cluster->script({.apiKey = kProduceKey, .fault = Fault::OversizedFrame});
  RawClient client(cluster->broker(0).port());
  ASSERT_TRUE(client.send(frame(kProduceV2)));
  EXPECT_FALSE(client.receive(500));  // the raw client refuses sizes above 16 MiB as well
}

TEST(TestBroker, DelayHoldsTheAnswerBack) {
  auto cluster = startCluster(ordersCluster());
  cluster->script({.apiKey = kProduceKey, .delay = 300ms});
  RawClient client(cluster->broker(0).port());
  ASSERT_TRUE(client.send(frame(kProduceV2)));
  // The wait of 50 ms is well inside the 300 ms delay. Giving up on it must leave the connection
  // usable, as the next call reads the same answer from it.
  EXPECT_FALSE(client.receive(50)) << "no answer before the delay";
  EXPECT_TRUE(client.receive(5000));
}

TEST(TestBroker, ScriptCanTargetOneBroker) {
  auto cluster = startCluster(ordersCluster(2, 2));  // partition 1 led by broker 2
  cluster->script({.apiKey = kProduceKey, .brokerId = 2, .count = 1, .errorCode = 19});
  auto toPartition1 = frame(kProduceV2);
  // The low byte of the partition index, which is before the record set and not under the message
  // checksum, so nothing else has to be adjusted.
  toPartition1[0x35] = 1;
  auto onBroker1 = roundTrip(cluster->broker(0).port(), frame(kProduceV2));
  auto onBroker2 = roundTrip(cluster->broker(1).port(), toPartition1);
  ASSERT_TRUE(onBroker1 && onBroker2);
  // The step is meant for broker 2, so the request that reaches broker 1 first neither gets the
  // code nor uses the step up.
  EXPECT_EQ(decodeProduceAnswer(*onBroker1, 2).errorCode, 0);
  EXPECT_EQ(decodeProduceAnswer(*onBroker2, 2).errorCode, 19);
}

// ---- life cycle ----

TEST(TestBroker, StopsAndRestartsOnTheSamePort) {
  auto cluster = startCluster(ordersCluster());
  // The same object is stopped and started again, so the reference stays good throughout.
  TestBroker& broker = cluster->broker(0);
  const uint16_t port = broker.port();
  RawClient before(port);
  // The exchange makes sure that the broker has really accepted this connection before it is
  // stopped.
  ASSERT_TRUE(before.send(frame(kProduceV2)) && before.receive());
  broker.stop();
  EXPECT_FALSE(broker.running());
  EXPECT_TRUE(before.closedByPeer()) << "stopping drops open connections";
  EXPECT_FALSE(RawClient(port).connected());
  ASSERT_TRUE(broker.restart());
  // Clients keep the address they were given, so a restart on another port would look like a
  // broker that never came back.
  EXPECT_EQ(broker.port(), port);
  EXPECT_TRUE(roundTrip(port, frame(kProduceV2)));
  // The connection from before the stop and the one after the restart. The attempt in between was
  // refused and does not count, and the restart does not reset the number.
  EXPECT_EQ(broker.connectionsAccepted(), 2u);
}

TEST(TestBroker, ConcurrentProducersGetDistinctOffsets) {
  auto cluster = startCluster(ordersCluster());
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Each thread has its own connection, so the requests compete inside the broker and not for
      // a socket.
      RawClient client(cluster->broker(0).port());
      for (int i = 0; i < kEach; ++i) {
        // A thread that fails just ends. The missing messages then make the wait below run into
        // its time limit, which fails the test.
        if (!client.send(frame(kProduceV3)) || !client.receive()) return;
      }
    });
  }
  for (auto& t : threads)
    t.join();
  ASSERT_TRUE(cluster->waitForMessages(kThreads * kEach, 5s));
  std::set<int64_t> offsets;
  for (const auto& m : cluster->messages())
    offsets.insert(m.offset);
  // The set drops duplicates. 200 different offsets with 199 as the greatest mean that 0 to 199
  // were each given once.
  EXPECT_EQ(offsets.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*offsets.rbegin(), kThreads * kEach - 1);
}

// ---- the standalone program ----

// The test-broker program as a child process: its arguments, its "listening" lines read, its
// standard output open for the "stored" lines, ended by SIGTERM (which must exit 0).
class ToolProcess {
 public:
  // `brokers` is the number of "listening" lines to wait for. If the program cannot be started or
  // prints something else first, ports_ stays shorter, and the tests check its size before they
  // use it.
  ToolProcess(std::vector<std::string> args, int brokers) {
    const char* tool = std::getenv("OP_TEST_BROKER_TOOL");
    if (!tool) return;
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // The child sends just its standard output into the pipe; error texts stay on the test's own
    // standard error. _exit ends the child if execv fails, so it never goes on running the tests.
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> argv{const_cast<char*>(tool)};
      for (auto& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(tool, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its write end first, so that nextLine() can see the end of the output
    // when the program ends.
    lines_ = ::fdopen(out[0], "r");
    for (int i = 0; i < brokers; ++i) {
      unsigned port = 0;
      auto line = nextLine();
      if (std::sscanf(line.c_str(), "listening 127.0.0.1:%u", &port) != 1) break;
      ports_.push_back(static_cast<uint16_t>(port));
    }
  }
  ~ToolProcess() {
    // Without a child pid_ is -1, and kill(-1) would signal every process that the user may
    // signal. After stop() the child has been collected and its number may belong to another
    // process.
    if (pid_ > 0 && !stopped_) stop();
    if (lines_) std::fclose(lines_);
  }

  const std::vector<uint16_t>& ports() const { return ports_; }
  // Waits for the next line and returns it with its line break, or an empty string once the output
  // has ended. A line of more than 511 characters would come back in pieces.
  std::string nextLine() {
    char line[512];
    return lines_ && std::fgets(line, sizeof line, lines_) ? line : "";
  }
  // SIGTERM, then the exit status (-1 when it did not exit by itself).
  int stop() {
    // Set before the signal, so the destructor does not stop the child a second time whatever
    // happens below.
    stopped_ = true;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_ || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
  FILE* lines_ = nullptr;
  std::vector<uint16_t> ports_;
  bool stopped_ = false;
};

TEST(TestBrokerTool, PrintsListeningAndStoredLinesAndStopsOnSigterm) {
  ASSERT_TRUE(std::getenv("OP_TEST_BROKER_TOOL")) << "OP_TEST_BROKER_TOOL names the program";
  // Port 0 lets the system choose free ports, which are then read from the output. "7:1" is code 7
  // for one request.
  ToolProcess tool(
      {"--port", "0", "--topic", "orders:3", "--brokers", "2", "--produce-error", "7:1"}, 2);
  ASSERT_EQ(tool.ports().size(), 2u);
  RawClient client(tool.ports()[0]);  // broker 1 leads partition 0
  // The first request takes the scripted error and the second is served on the same connection.
  for (int16_t expected : {7, 0}) {
    ASSERT_TRUE(client.send(frame(kProduceV2)));
    auto answer = client.receive();
    ASSERT_TRUE(answer);
    EXPECT_EQ(decodeProduceAnswer(*answer, 2).errorCode, expected);
  }
  // The refused request prints nothing, so the first line is for the second request, at offset 0.
  // The fields are topic, partition, offset, timestamp, key and value. The value has tabs of its
  // own, which in hex cannot be confused with the separators.
  EXPECT_EQ(tool.nextLine(),
            "stored\torders\t0\t0\t1798675200000\tnull\t" +
                toHex(std::span(reinterpret_cast<const uint8_t*>(kValue), std::strlen(kValue))) +
                "\n");
  EXPECT_EQ(tool.stop(), 0);
}

// The program's scripted faults: a metadata code for one topic, and a produce request whose
// connection is closed instead of answered (nothing stored), each for the next request only.
TEST(TestBrokerTool, ScriptsMetadataCodesAndDroppedProduceRequests) {
  ASSERT_TRUE(std::getenv("OP_TEST_BROKER_TOOL")) << "OP_TEST_BROKER_TOOL names the program";
  // "5:1:orders" is code 5 for one Metadata request about "orders". The two steps are for
  // different APIs, so neither uses up the other.
  ToolProcess tool({"--port", "0", "--topic", "orders:2", "--metadata-error", "5:1:orders",
                    "--produce-drop", "1"},
                   1);
  ASSERT_EQ(tool.ports().size(), 1u);
  const uint16_t port = tool.ports()[0];
  const auto metadata = fromHex(
      "000000250003000500000002000e6f726465722d70726f64756365720000000100066f7264657273"
      "01");
  using Codes = std::vector<std::pair<int16_t, int32_t>>;
  auto scripted = roundTrip(port, metadata);
  ASSERT_TRUE(scripted);
  // The scripted code goes on the topic and both partitions are still listed; the next answer is
  // normal again.
  EXPECT_EQ(topicCodes(*scripted), (Codes{{5, 2}}));
  auto plain = roundTrip(port, metadata);
  ASSERT_TRUE(plain);
  EXPECT_EQ(topicCodes(*plain), (Codes{{0, 2}}));

  RawClient dropped(port);
  ASSERT_TRUE(dropped.send(frame(kProduceV2)));
  EXPECT_TRUE(dropped.closedByPeer()) << "the first produce request goes unanswered";
  // The program closed the first connection, so the second attempt needs a new one.
  RawClient next(port);
  ASSERT_TRUE(next.send(frame(kProduceV2)));
  auto answer = next.receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(decodeProduceAnswer(*answer, 2).errorCode, 0);
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // timestamp, key and value open.
  EXPECT_EQ(tool.nextLine().rfind("stored\torders\t0\t0\t", 0), 0u)
      << "only the answered request is stored, at offset 0";
  EXPECT_EQ(tool.stop(), 0);
}

}  // namespace
}  // namespace op::test
