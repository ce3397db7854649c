// The test broker driven by an independent client, Debian's kcat (librdkafka), run as a
// program. librdkafka picks its request versions and message format from the broker release
// it is told (broker.version.fallback) and, from 0.10.0 on, from the ApiVersions answer; the
// broker advertises what the imitated release took, so that each message format is produced.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>

#include "test-broker/test_broker.h"

namespace op::test {
namespace {

struct Release {
  const char* fallback;
  std::vector<ApiRange> advertised;  // what a broker of that release lists (Fetch included)
  int16_t produceVersion;
  int8_t magic;
};

class KcatPeer : public ::testing::TestWithParam<Release> {};

TEST_P(KcatPeer, ProducedMessagesAreStoredWithTheirKeysAndValues) {
  const char* kcat = std::getenv("OP_KCAT");
  if (!kcat || !*kcat) GTEST_SKIP() << "kcat is not installed";
  const auto& release = GetParam();
  ClusterOptions options;
  options.brokers = 2;
  options.topics = {{"orders", 3}};
  options.advertisedVersions = release.advertised;
  std::string error;
  auto cluster = TestCluster::start(options, &error);
  ASSERT_TRUE(cluster) << error;

  // "key:value" lines; a line without the delimiter has no key.
  const std::string input = "k1:first\nk2:second value\tтабуляция\n:empty key\nno key at all\n";
  const std::string command = "printf '%s' '" + input + "' | " + kcat + " -P -q -b " +
                              cluster->bootstrap() + " -t orders -K: -X api.version.request=false" +
                              " -X broker.version.fallback=" + release.fallback + " 2>&1";
  FILE* run = ::popen(command.c_str(), "r");
  ASSERT_TRUE(run);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, run))
    output += buffer;
  const int status = ::pclose(run);
  EXPECT_EQ(status, 0) << output;
  EXPECT_EQ(output, "");

  ASSERT_TRUE(cluster->waitForMessages(4, std::chrono::seconds(5)));
  using Entry = std::tuple<std::optional<std::string>, std::optional<std::string>>;
  std::set<Entry> got;
  std::set<std::pair<int32_t, int64_t>> positions;
  for (const auto& m : cluster->messages()) {
    got.emplace(m.key, m.value);
    positions.emplace(m.partition, m.offset);
    EXPECT_EQ(m.magic, release.magic);
    if (release.magic == 0) {
      EXPECT_EQ(m.timestampMs, -1);
    } else {
      EXPECT_GT(m.timestampMs, 1'600'000'000'000) << "a create time in milliseconds";
    }
  }
  const std::set<Entry> want = {{"k1", "first"},
                                {"k2", "second value\tтабуляция"},
                                {"", "empty key"},
                                {std::nullopt, "no key at all"}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(positions.size(), 4u) << "every message has its own offset";
  for (const auto& request : cluster->requests(kProduceKey)) {
    EXPECT_EQ(request.apiVersion, release.produceVersion);
    for (const auto& p : request.partitions)
      EXPECT_EQ(p.errorCode, 0) << p.partition;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Releases, KcatPeer,
    ::testing::Values(
        // No ApiVersions before 0.10.0: Produce v1 with message format 0.
        Release{"0.9.0", {}, 1, 0},
        // Produce 0-2, Fetch 0-2, Metadata 0-1, ApiVersions 0: format 1 in Produce v2.
        Release{"0.10.0", {{0, 0, 2}, {1, 0, 2}, {3, 0, 1}, {18, 0, 0}}, 2, 1},
        // Produce 0-3, Fetch 0-5, Metadata 0-4, ApiVersions 0-1: record batches in Produce v3.
        Release{"0.11.0", {{0, 0, 3}, {1, 0, 5}, {3, 0, 4}, {18, 0, 1}}, 3, 2}),
    [](const auto& info) {
      std::string name = info.param.fallback;
      for (char& c : name)
        c = c == '.' ? '_' : c;
      return "fallback_" + name;
    });

}  // namespace
}  // namespace op::test
