#pragma once
// The configuration record: a plain value filled from config.toml. Every field keeps its zero
// value unless the file gives its key; nothing is validated here beyond the TOML type.

#include <cstdint>
#include <string>
#include <vector>

namespace op {

struct CategoryEntry {
  std::string Name;                // file key "name"
  std::vector<std::string> Items;  // file key "items"

  bool operator==(const CategoryEntry&) const = default;
};

// Table "kafka".
struct KafkaSection {
  std::vector<std::string> Brokers;  // "brokers"
  std::string Topic;                 // "topic"
  std::string SendInterval;          // "send_interval": a duration text, parsed by the caller
  int64_t RetryMax = 0;              // "retry_max"
  int64_t RetryBackoffMs = 0;        // "retry_backoff_ms"
  std::string Version;               // "version": decoded, has no effect

  bool operator==(const KafkaSection&) const = default;
};

// Table "order".
struct OrderSection {
  std::vector<CategoryEntry> Categories;  // "categories"
  std::vector<int64_t> Scores;            // "scores"
  std::vector<std::string> Valids;        // "valids"

  bool operator==(const OrderSection&) const = default;
};

struct config {
  KafkaSection Kafka;
  OrderSection Order;

  bool operator==(const config&) const = default;
};

}  // namespace op
