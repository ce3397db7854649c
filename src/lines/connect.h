#pragma once
// checkCluster: the --connect part of the check. Opens a producer with the resolved settings,
// as the producer does at start-up (the opening fetches the metadata of all topics), reports
// the topic's partitions with their leaders from that answer, and closes; it sends nothing and
// asks for no named topic, which could make a broker create it. Then it asks one broker for its
// ApiVersions on a connection of its own and warns when the configured protocol version cannot
// produce to it. With a security protocol other than PLAINTEXT that connection is made as the
// producer makes it, and its TLS session and authentication are reported too.

#include <cstdint>
#include <span>
#include <string>

#include "app/run_settings.h"
#include "kafka/wire/messages.h"
#include "lines/check.h"

namespace op::lines {

void checkCluster(const runSettings& settings, CheckReport& report);

// The Kafka 4 warning for the ApiVersions answer of `address`.
void checkApiVersionsAnswer(const std::string& address,
                            const kafka::wire::ApiVersionsResponse& answer,
                            const runSettings& settings, CheckReport& report);

// Whether an ApiVersions answer comes from a Kafka 4 or later broker (see connect.cc for the
// signs it goes by).
bool listsKafka4Keys(std::span<const kafka::wire::ApiVersionRange> keys);

}  // namespace op::lines
