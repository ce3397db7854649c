/*
 * Turns draws into the parts of a schedule: a shape once, a decision per request, a gap per
 * message. Many choices are uniform picks from small tables, where repeating a row raises its
 * chance. Nothing is remembered here between calls, so the schedule depends on the number and
 * order of draws taken on each path; a changed table or an added draw gives an old seed another
 * meaning.
 */
#include "delivery-sim/schedule.h"

#include <array>

#include "kafka/wire/protocol_version.h"

namespace op::sim {
namespace {

using namespace std::chrono_literals;

template <typename T, size_t N>
const T& pick(Draws& draws, const std::array<T, N>& options) {
  return options[draws.below(N)];
}

constexpr int16_t kProduce = 0, kMetadata = 3;

// The produce codes of the client's delivery rules: retried ones, then final ones.
constexpr std::array<int16_t, 7> kRetriable = {2, 3, 5, 6, 7, 19, 20};
constexpr std::array<int16_t, 9> kFinal = {-1, 1, 9, 10, 17, 29, 31, 35, 87};
// Metadata: topic codes (3 and 5 start another pass, 9/29/31 are tolerated at opening) and
// partition codes (5: no leader).
constexpr std::array<int16_t, 6> kTopicCodes = {3, 5, 9, 17, 29, -1};
constexpr std::array<int16_t, 2> kPartitionCodes = {5, 9};

// The first row is the program's default; the last lies below every supported version, so
// every request is refused locally.
kafka::protocolVersion drawVersion(Draws& draws) {
  static constexpr std::array<kafka::protocolVersion, 20> kRows = {
      kafka::kV0_10_0_0, kafka::kV0_10_0_0, kafka::kV0_10_0_0, kafka::kV0_10_0_0, kafka::kV0_8_2_0,
      kafka::kV0_8_2_0,  kafka::kV0_11_0_0, kafka::kV0_11_0_0, kafka::kV0_11_0_0, kafka::kV1_0_0_0,
      kafka::kV1_0_0_0,  kafka::kV1_0_0_0,  kafka::kV2_4_0_0,  kafka::kV2_4_0_0,  kafka::kV2_4_0_0,
      {3, 5, 0, 0},      {3, 5, 0, 0},      {0, 9, 0, 0},      {0, 9, 0, 0},      {0, 8, 0, 0}};
  return pick(draws, kRows);
}

// A delay that ends before the read timeout: in a quarter of the cases anywhere below it, else one
// of the short ones, capped at 1 ms under the limit. With a timeout of 1500 ms a picked 2000
// becomes 1499. The timeout must be at least 1 ms, since a limit of 0 leaves no value to draw.
std::chrono::milliseconds within(Draws& draws, std::chrono::nanoseconds readTimeout) {
  static constexpr std::array<int64_t, 4> kShort = {1, 20, 250, 2000};
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(readTimeout).count();
  auto ms = draws.chance(25) ? static_cast<int64_t>(draws.below(static_cast<uint64_t>(limit)))
                             : pick(draws, kShort);
  return std::chrono::milliseconds(std::min<int64_t>(ms, limit - 1));
}

// The cast drops any fraction of a millisecond and the added 1 ms makes up for it, so the delay
// exceeds the timeout even when 0 is drawn: a timeout of 1500 ms gives 1501 to 6500 ms.
std::chrono::milliseconds past(Draws& draws, std::chrono::nanoseconds readTimeout) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(readTimeout) + 1ms +
         std::chrono::milliseconds(draws.below(5000));
}

}  // namespace

Shape drawShape(Draws& draws) {
  Shape s;
  s.brokers = 1 + static_cast<int>(draws.below(3));
  s.partitions = 1 + static_cast<int32_t>(draws.below(4));
  s.settings.ReturnSuccesses = true;
  s.settings.Version = drawVersion(draws);
  s.settings.RetryMax = static_cast<int64_t>(draws.below(5));
  static constexpr std::array<std::chrono::nanoseconds, 5> kBackoffs = {100ms, 0ms, 1ms, 700ms, 3s};
  s.settings.RetryBackoff = pick(draws, kBackoffs);
  s.deadSeed = draws.chance(20);
  s.messages = 1 + static_cast<int>(draws.below(16));
  static constexpr std::array<unsigned, 5> kFaults = {3, 10, 25, 50, 80};
  s.faultPercent = pick(draws, kFaults);
  // Integer division: the fault levels 3, 10, 25, 50 and 80 give 0, 2, 6, 12 and 20, so at the
  // lowest level the cluster never changes during a run.
  s.changePercent = s.faultPercent / 4;
  return s;
}

std::string describe(const Shape& s) {
  return std::to_string(s.brokers) + " broker(s), " + std::to_string(s.partitions) +
         " partition(s); version " + s.settings.Version.text() + ", retry limit " +
         std::to_string(s.settings.RetryMax) + ", backoff " +
         std::to_string(
             std::chrono::duration_cast<std::chrono::milliseconds>(s.settings.RetryBackoff)
                 .count()) +
         "ms; " + std::to_string(s.messages) + " message(s); faults " +
         std::to_string(s.faultPercent) + "%, cluster changes " + std::to_string(s.changePercent) +
         "%" + (s.deadSeed ? "; a dead seed address" : "");
}

Decision drawDecision(Draws& draws, int16_t apiKey, const Shape& shape) {
  Decision d;
  // An unfaulted request takes this one draw and keeps the default Decision.
  if (!draws.chance(shape.faultPercent)) return d;
  const auto readTimeout = shape.settings.ReadTimeout;
  if (apiKey == kProduce) {
    // Code fills 2 of 12 rows. CloseAfter is drawn for produce alone, the request that can leave a
    // stored message behind when its answer is lost.
    static constexpr std::array<Fault, 12> kKinds = {
        Fault::Code,      Fault::Code,      Fault::DelayWithin,      Fault::SplitWithin,
        Fault::DelayPast, Fault::SplitLate, Fault::CloseBefore,      Fault::CloseAfter,
        Fault::Truncated, Fault::Oversized, Fault::WrongCorrelation, Fault::OmitPartition};
    d.fault = pick(draws, kKinds);
    if (d.fault == Fault::Code)
      d.code = draws.chance(60) ? pick(draws, kRetriable) : pick(draws, kFinal);
  } else if (apiKey == kMetadata) {
    static constexpr std::array<Fault, 10> kKinds = {
        Fault::Code,      Fault::Code,      Fault::DelayWithin, Fault::SplitWithin,
        Fault::DelayPast, Fault::SplitLate, Fault::CloseBefore, Fault::WrongCorrelation,
        Fault::Truncated, Fault::Oversized};
    d.fault = pick(draws, kKinds);
    if (d.fault == Fault::Code) {
      if (draws.chance(50)) {
        // Half of the metadata codes hit one partition; the other half apply to the topic and
        // leave d.partition at its default.
        d.partition = static_cast<int32_t>(draws.below(static_cast<uint64_t>(shape.partitions)));
        d.code = pick(draws, kPartitionCodes);
      } else {
        d.code = pick(draws, kTopicCodes);
      }
    }
  } else {
    static constexpr std::array<Fault, 5> kKinds = {Fault::Code, Fault::DelayWithin,
                                                    Fault::DelayPast, Fault::CloseBefore,
                                                    Fault::WrongCorrelation};
    d.fault = pick(draws, kKinds);
    if (d.fault == Fault::Code) d.code = 35;
  }
  // The delay is drawn last and for these four kinds alone; for a split answer it is the delay of
  // the second half.
  if (d.fault == Fault::DelayWithin || d.fault == Fault::SplitWithin)
    d.delay = within(draws, readTimeout);
  if (d.fault == Fault::DelayPast || d.fault == Fault::SplitLate)
    d.delay = past(draws, readTimeout);
  return d;
}

std::chrono::nanoseconds drawGap(Draws& draws) {
  // Around the guard's 10 s (a failed lookup's fetch takes 750 ms of pauses or more, so 8.5 s
  // and 9 s gaps put two failures 9-10 s apart) and the 10-minute refresh period.
  static constexpr std::array<std::chrono::nanoseconds, 14> kGaps = {
      1s, 0s, 1ms, 100ms, 3s, 5s, 8500ms, 9s, 9900ms, 10s, 10100ms, 20s, 10min, 11min};
  // Two of the 14 rows reach the refresh period, so about one gap in seven is long enough by
  // itself for a refresh to fall due.
  return pick(draws, kGaps);
}

}  // namespace op::sim
