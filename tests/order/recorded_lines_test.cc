// The generator's lines for fixed seeds, recorded from the implementation that rebuilt the
// distinct names on every line: 1,000 lines per vocabulary, its first two in clear, a
// fingerprint of all of them, and the draw that follows them (which shows that no draw was
// added or left out). The order of the names, the item list each name offers, the five draws
// in their order and the skipped draws of a broken vocabulary all show in these lines.
#include <gtest/gtest.h>

#include <string>

#include "common/random_source.h"
#include "generated_vocabularies.h"
#include "order/random_order.h"
#include "support/time_zone.h"

namespace op {
namespace {

using test::Names;

struct Recorded {
  size_t entries;
  Names names;
  bool lastEntryEmptied;  // the last entry's items removed: a vocabulary that cannot give a line
  uint64_t seed;
  const char* first;
  const char* second;
  uint64_t fingerprint;  // FNV-1a of the 1,000 lines, each followed by a line feed
  uint64_t nextDraw;     // uniform(1'000'000'007) after the 1,000th line
};

// clang-format off
const Recorded kRecorded[] = {
    {1, Names::Distinct, false, 1002u, "\ti0.0\t9\t2026-12-31\t90\tN", "\ti0.0\t7\t2026-12-31\t80\tN", 0x87a376c8c62b1fb1u, 777429877},
    {1, Names::Shared, false, 1003u, "\tlast0\t8\t2026-12-31\t-9223372036854775808\tY", "\tlast0\t7\t2026-12-31\t7\t\346\230\257", 0x93db61fb6b49d444u, 361486461},
    {64, Names::Distinct, false, 1128u, "c26\ti3.2\t6\t2026-12-31\t100\tN", "\303\2515\ti8.2\t1\t2026-12-31\t90\tN", 0x4d480f788a80dd95u, 772382315},
    {64, Names::Shared, false, 1129u, "\303\2515\tlast56\t6\t2026-12-31\t-5\tN", "\303\2519\tlast52\t9\t2026-12-31\t0\tY", 0x60ffdd957de43ba1u, 273484876},
    {65, Names::Distinct, false, 1130u, "\303\2513b\ti49.2\t8\t2026-12-31\t100\tN", "\303\2511d\ti34.2\t10\t2026-12-31\t90\tN", 0x5406b265f94b982fu, 447617551},
    {65, Names::Shared, false, 1131u, "c4\ti57.0\t5\t2026-12-31\t90\t\346\230\257", "c6\ti45.0\t10\t2026-12-31\t-9223372036854775808\tY", 0xd4129e71500b1228u, 874800746},
    {256, Names::Distinct, false, 1512u, "c40\ti149.4\t2\t2026-12-31\t90\tY", "\303\251cd\ti64.0\t6\t2026-12-31\t100\tN", 0x4acd1eccf18def79u, 212222141},
    {256, Names::Shared, false, 1513u, "\303\25119\tlast244\t6\t2026-12-31\t90\tN", "\303\2511d\tlast240\t6\t2026-12-31\t-9223372036854775808\tY", 0x586d5b0089add256u, 59525763},
    {4096, Names::Distinct, false, 9192u, "c1714\ti939.1\t1\t2026-12-31\t90\tY", "c3298\ti123.0\t3\t2026-12-31\t100\tY", 0x95da04144139c2f1u, 179806388},
    {4096, Names::Shared, false, 9193u, "\303\25114b\ti3746.0\t5\t2026-12-31\t-5\tY", "\303\25123b\ti3250.0\t4\t2026-12-31\t-5\tN", 0x17a8e12ac8eb044fu, 719318325},
    {16384, Names::Distinct, false, 33768u, "c4850\ti11115.0\t5\t2026-12-31\t80\tY", "c13812\ti6281.1\t2\t2026-12-31\t80\tN", 0x7ecd620dd7aa6d8bu, 287096592},
    {16384, Names::Shared, false, 33769u, "\303\251175\tlast13592\t6\t2026-12-31\t90\tN", "\303\251d27\ti13446.0\t6\t2026-12-31\t7\tY", 0x98690ef5c44380e0u, 329765468},
    {0, Names::Distinct, false, 1000u, "\t\t2\t2026-12-31\t100\tN", "\t\t5\t2026-12-31\t90\tY", 0xeb6893152e874d19u, 379633316},
    {16, Names::Shared, true, 1033u, "c2\t\t3\t2026-12-31\t-5\tY", "\303\2511\tlast12\t2\t2026-12-31\t7\tN", 0xe798d61276fb931au, 68754246},
    {100, Names::Shared, true, 1201u, "\303\25117\ti90.0\t9\t2026-12-31\t0\t\346\230\257", "c22\ti86.0\t8\t2026-12-31\t-5\tN", 0x1200a07b8ec99ff8u, 199353254},
};
// clang-format on

constexpr int kLines = 1000;
constexpr uint64_t kNextRange = 1'000'000'007;

std::chrono::system_clock::time_point lastSecondOf2026() {
  return std::chrono::system_clock::from_time_t(1798761599);  // 2026-12-31 23:59:59 UTC
}

config recordedVocabulary(const Recorded& r) {
  config cfg = test::generatedVocabulary(r.entries, r.names);
  if (r.lastEntryEmptied) cfg.Order.Categories.back().Items.clear();
  return cfg;
}

struct Drawn {
  std::string first, second;
  uint64_t fingerprint = test::kFnvOffset;
};

Drawn drawLines(const OrderVocabulary& vocabulary, RandomSource* source) {
  Drawn drawn;
  std::string line = "left over";
  for (int i = 0; i < kLines; ++i) {
    randomOrderInto(vocabulary, line, lastSecondOf2026, source);
    if (i == 0) drawn.first = line;
    if (i == 1) drawn.second = line;
    drawn.fingerprint = test::fnv1a(test::fnv1a(drawn.fingerprint, line), "\n");
  }
  return drawn;
}

std::string describe(const Recorded& r) {
  return std::to_string(r.entries) + (r.names == Names::Distinct ? " distinct" : " shared") +
         (r.lastEntryEmptied ? ", last entry emptied" : "");
}

TEST(RecordedLines, FixedSeedsGiveTheRecordedLinesFromEitherSource) {
  test::ScopedTimeZone zone("UTC0");
  for (const Recorded& r : kRecorded) {
    config cfg = recordedVocabulary(r);
    const OrderVocabulary vocabulary(cfg);

    seedRandomSource(r.seed);
    Drawn shared = drawLines(vocabulary, nullptr);
    EXPECT_EQ(shared.first, r.first) << describe(r);
    EXPECT_EQ(shared.second, r.second) << describe(r);
    EXPECT_EQ(shared.fingerprint, r.fingerprint) << describe(r);
    EXPECT_EQ(uniform(kNextRange), r.nextDraw) << describe(r);

    RandomSource own(r.seed);
    Drawn drawn = drawLines(vocabulary, &own);
    EXPECT_EQ(drawn.first, r.first) << describe(r);
    EXPECT_EQ(drawn.fingerprint, r.fingerprint) << describe(r);
    EXPECT_EQ(own.uniform(kNextRange), r.nextDraw) << describe(r);
  }
}

}  // namespace
}  // namespace op
