#pragma once
// kafkaProducer: a synchronous Kafka producer. openProducer contacts the cluster before it
// returns; send blocks until the partition leader acknowledged the message (acks 1) or the
// message failed for good; close stops the background refresh and releases the connections.
// Calling order: openProducer once, send any number of times (one call at a time), close once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "kafka/errors.h"
#include "kafka/producer_settings.h"
#include "kafka/stored_leader.h"
#include "kafka/transport.h"

namespace op::kafka {

// Where a sent message landed.
struct Delivered {
  int32_t partition = 0;
  int64_t offset = 0;

  bool operator==(const Delivered&) const = default;
};

class kafkaProducer {
 public:
  virtual ~kafkaProducer() = default;
  // The topic's partitions in ascending order as the last metadata answer gave them; nullopt
  // when the stored metadata does not list the topic. Asks the cluster nothing.
  virtual std::optional<std::vector<StoredLeader>> storedLeaders(std::string_view topic) const {
    (void)topic;
    return std::nullopt;
  }
  // The message's partition and offset once the leader acknowledged it, or the final failure.
  // REQUIRES: not called concurrently with itself or after close().
  virtual Result<Delivered> send(std::string_view topic, std::string_view value) = 0;
  // Always succeeds.
  virtual Result<void> close() = 0;
};

// Opens a producer: validates the settings (nothing is contacted when they fail), puts the
// addresses in a fresh random order and fetches the metadata of all topics. On failure every
// connection is closed and nothing keeps running. `clock` must outlive the producer. The
// returned producer is safe to close() from another thread while a send() is under way.
// The address order and the partition choice draw from the process-wide generator.
Result<std::unique_ptr<kafkaProducer>> openProducer(const std::vector<std::string>& brokers,
                                                    const producerSettings& settings,
                                                    Clock& clock = systemClock());

// The same with another source of randomness: `uniform(n)` returns an integer in [0, n) and must
// be safe to call from the sending thread while the producer is open.
Result<std::unique_ptr<kafkaProducer>> openProducer(const std::vector<std::string>& brokers,
                                                    const producerSettings& settings, Clock& clock,
                                                    std::function<uint64_t(uint64_t)> uniform);

// The same over another transport (the delivery simulation's in-memory cluster); `transport`
// must outlive the producer. The periodic refresh runs on `clock` (Clock::every).
Result<std::unique_ptr<kafkaProducer>> openProducer(const std::vector<std::string>& brokers,
                                                    const producerSettings& settings, Clock& clock,
                                                    std::function<uint64_t(uint64_t)> uniform,
                                                    Transport& transport);

}  // namespace op::kafka
