// libFuzzer target over the test broker's request handling: any bytes as one request frame
// (without its size field), handed to a fresh broker of a two-broker cluster with topic
// "orders" (3 partitions) and topic creation on. The handler must answer, stay silent or ask to
// close the connection: no crash, no hang, no sanitizer report. An answer must be one whole
// frame whose size field counts the bytes after it and whose correlation id is the request's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "test-broker/cluster_state.h"
#include "test-broker/request_handler.h"

namespace {

using namespace op::test;

uint32_t be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ClusterOptions options;
  options.brokers = 2;
  options.autoCreate = true;
  ClusterState state(options);
  state.brokerPorts = {9092, 9093};
  state.topics["orders"] = state.makeTopic(3);

  RequestHandler handler(state, 1);
  std::vector<uint8_t> response;
  const Outcome out = handler.handle(std::span<const uint8_t>(data, size), response);
  if (out.action != Outcome::Action::Reply) return 0;
  if (response.size() < 8 || be32(response.data()) != response.size() - 4) std::abort();
  if (size < 8 || be32(response.data() + 4) != be32(data + 4)) std::abort();
  return 0;
}
