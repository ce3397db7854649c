// libFuzzer target over every response decoder at every version the client reads. The first
// input byte picks the decoder and version; the rest is the response body (for the frame
// size: its 4 bytes). A decoder must return a value or a failure: no crash, no hang, no
// sanitizer report, and no failure without its text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "kafka/wire/frame.h"
#include "kafka/wire/messages.h"

namespace {

using namespace op::kafka;
using namespace op::kafka::wire;

template <typename T>
void expectText(const op::Result<T>& r) {
  if (!r && r.error().text.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> body(data + 1, size - 1);
  // 0..3 ApiVersions v0..v3, 4..9 Metadata v0..v5, 10..13 Produce v0..v3, 14 frame size.
  const int pick = data[0] % 15;
  if (pick < 4) {
    expectText(decodeApiVersionsResponse(body, static_cast<int16_t>(pick)));
  } else if (pick < 10) {
    expectText(decodeMetadataResponse(body, static_cast<int16_t>(pick - 4)));
  } else if (pick < 14) {
    expectText(decodeProduceResponse(body, static_cast<int16_t>(pick - 10)));
  } else if (body.size() >= 4) {
    auto got = decodeResponseSize(body.first<4>());
    expectText(got);
    if (got && (*got < 4 || *got > kMaxResponseSize)) std::abort();
  }
  return 0;
}
