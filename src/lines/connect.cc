#include "lines/connect.h"

#include <string>

#include "app/fatal_texts.h"
#include "config/toml/quote.h"
#include "kafka/broker.h"
#include "kafka/errors.h"
#include "kafka/producer.h"

namespace op::lines {
namespace {

// Kafka 4 is recognised from its ApiVersions list in two ways, because 4.0 lists no API key
// that 3.9 does not (seen on 4.0.1 and 3.9.2, whose highest keys are both 80 and 81):
//   - 4.0 removed Fetch v0-v3 (the client floor of 2.1 that it set), so its list gives Fetch
//     (key 1) a minimum version of 4, where every 3.x release lists 0;
//   - later 4.x releases also list keys that no 3.x release lists: the share-group keys
//     (76-79), the share-group state keys (83-87), the streams-group keys (88, 89) and the
//     share-group offset keys (90-92) (seen on 4.3.1).
// Produce itself gives no sign: 4.x still lists it from version 0 although it refuses v0-v2.
constexpr int16_t kFetchKey = 1;
bool isKafka4Key(int16_t key) {
  return (key >= 76 && key <= 79) || (key >= 83 && key <= 92);
}

// The fix named in the warning: the first protocol version whose produce requests a Kafka 4
// broker takes is 0.11.0.0 (Produce v3, message format 2); 1.0.0 is the usual floor to name.
constexpr const char* kVersionFix = "KAFKA_VERSION=1.0.0";

void reportPartitions(const runSettings& settings, const kafka::kafkaProducer& producer,
                      CheckReport& report) {
  auto leaders = producer.storedLeaders(settings.topic);
  if (!leaders) {
    report.findings.push_back("warning: the cluster does not list topic " +
                              toml::quoteEscapingUnprintable(settings.topic) +
                              "; the producer's first send may have it created, if the brokers "
                              "create topics on first use");
    report.warned = true;
    return;
  }
  for (const kafka::StoredLeader& p : *leaders) {
    std::string line = "partition " + std::to_string(p.partition) + ": ";
    if (p.leader >= 0) {
      line += "leader " + std::to_string(p.leader) + " " + p.address;
    } else {
      line += "no leader";
    }
    if (p.errorCode != 0) line += " (" + kafka::brokerErrorText(p.errorCode) + ")";
    report.report.push_back(std::move(line));
  }
}

// Asks the first address that answers for its ApiVersions (v0, which every broker from 0.10.0
// on answers) on a connection of its own.
void checkProtocolVersion(const runSettings& settings, const kafka::producerSettings& producer,
                          CheckReport& report) {
  kafka::BrokerOptions options{.version = kafka::kV0_10_0_0,
                               .clientId = producer.ClientID,
                               .dialTimeout = producer.DialTimeout,
                               .readTimeout = producer.ReadTimeout,
                               .writeTimeout = producer.WriteTimeout,
                               .apiVersionsRequest = false,
                               .clock = nullptr,
                               .transport = nullptr,
                               .sasl = nullptr};
  std::string failures;
  for (const std::string& address : settings.brokers) {
    kafka::Broker broker(-1, address, options);
    auto answer = broker.apiVersions(0);
    broker.close();
    if (!answer) {
      failures += (failures.empty() ? "" : "; ") + answer.error().text;
      continue;
    }
    // Fatal although the producer starts: every one of its sends would fail.
    if (listsKafka4Keys(answer->apiKeys) && !settings.version.atLeast(kafka::kV0_11_0_0)) {
      report.findings.push_back(address +
                                " is a Kafka 4 or later broker, which refuses the produce "
                                "requests of protocol versions below 0.11.0.0: at protocol "
                                "version " +
                                settings.version.text() + " every send fails there; set " +
                                kVersionFix + " or newer");
      report.fatal = true;
    }
    return;
  }
  report.findings.push_back("warning: no broker answered the ApiVersions request (" + failures +
                            "), so the protocol version was not checked against the brokers");
  report.warned = true;
}

}  // namespace

bool listsKafka4Keys(std::span<const kafka::wire::ApiVersionRange> keys) {
  for (const auto& range : keys) {
    if (isKafka4Key(range.apiKey)) return true;
    if (range.apiKey == kFetchKey && range.minVersion >= 4) return true;
  }
  return false;
}

void checkCluster(const runSettings& settings, CheckReport& report) {
  kafka::producerSettings producerSettings = producerSettingsFor(settings);
  auto producer = kafka::openProducer(settings.brokers, producerSettings);
  if (!producer) {
    report.findings.push_back(std::string(kOpenFailedText) + producer.error().text);
    report.fatal = true;
    return;
  }
  reportPartitions(settings, **producer, report);
  (*producer)->close();
  checkProtocolVersion(settings, producerSettings, report);
}

}  // namespace op::lines
