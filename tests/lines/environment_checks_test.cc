// The check's reading of broker addresses and of TZ, from the text alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lines/broker_address_check.h"
#include "lines/time_zone_check.h"

namespace op::lines {
namespace {

TEST(BrokerAddressProblem, NamesWhatKeepsTheProducerFromConnecting) {
  struct Case {
    std::string_view address;
    // Empty for a usable address; otherwise a predicate without a subject, to be read after
    // whatever names the address.
    std::optional<std::string> problem;
  };
  // Blanks at the ends are reported before the port is judged, but a blank inside the port is a
  // port problem. Colons within brackets belong to the host, so "[::1]" merely lacks a port, while
  // the bare "::1:9092" is ambiguous.
  const Case cases[] = {
      {"kafka1:9092", std::nullopt},
      {"127.0.0.1:1", std::nullopt},
      {"[::1]:65535", std::nullopt},
      {":9092", std::nullopt},  // an empty host is this machine
      {"", "is empty"},
      {" kafka1:9092", "has blanks around it"},
      {"kafka1:9092\t", "has blanks around it"},
      {"kafka1", "has no port (host:port)"},
      {"kafka1:", "has no port (host:port)"},
      {"[::1]", "has no port (host:port)"},
      {"kafka1:0", "has port \"0\", not a number from 1 to 65535"},
      {"kafka1:65536", "has port \"65536\", not a number from 1 to 65535"},
      {"kafka1:90 92", "has port \"90 92\", not a number from 1 to 65535"},
      {"[::1]:x", "has port \"x\", not a number from 1 to 65535"},
      {"::1:9092", "cannot be split into host and port (too many colons in address)"},
      {"[::1:9092", "cannot be split into host and port (missing ']' in address)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(brokerAddressProblem(c.address), c.problem) << '"' << c.address << '"';
}

TEST(PosixTimeZoneRule, AcceptsCompleteRulesOnly) {
  // A daylight name may stand without dates, and dates may take the M, J or plain day form with a
  // signed time after the slash.
  for (std::string_view rule :
       {"UTC0", "CST-8", "EST5EDT", "EST+5EDT4", "<+0330>-3:30", "EST5EDT,M3.2.0,M11.1.0",
        "NZST-12NZDT,M9.5.0,M4.1.0/3", "PST8PDT,J60/2,300/-1:30:00", "IST-5:30"})
    EXPECT_TRUE(isPosixTimeZoneRule(rule)) << rule;
  // The whole text has to match, so one trailing blank is enough to refuse it. Other rows break a
  // single limit: a two-letter name, hour 25, minute 60, month 13, week 6, or day J0, since J days
  // count from 1.
  for (std::string_view text :
       {"", "UTC", "EST", "Mars/Olympus", "Asia/Shanghai", "ES5", "<+03>", "<+0", "EST25",
        "EST5:60", "EST5EDT,", "EST5EDT,M3.2.0", "EST5EDT,M13.1.0,M11.1.0",
        "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,J0,J60", "CST-8 ", "CST-8x"})
    EXPECT_FALSE(isPosixTimeZoneRule(text)) << text;
}

TEST(TimeZoneProblem, OnlyANamedZoneThatIsNeitherAFileNorARule) {
  const std::optional<std::string_view> noDir;
  EXPECT_EQ(timeZoneProblem(std::nullopt, noDir), std::nullopt);  // the system's zone
  EXPECT_EQ(timeZoneProblem("", noDir), std::nullopt);            // UTC, as asked
  EXPECT_EQ(timeZoneProblem(":", noDir), std::nullopt);
  EXPECT_EQ(timeZoneProblem("UTC0", "/nonexistent"), std::nullopt);
  // The leading colon is dropped before the rest is tried as a rule.
  EXPECT_EQ(timeZoneProblem(":CST-8", "/nonexistent"), std::nullopt);
  EXPECT_EQ(timeZoneProblem("Mars/Olympus", noDir), "/usr/share/zoneinfo/Mars/Olympus");
  // An empty directory counts as none given, so the default one is used. The result is the path
  // that was looked for.
  EXPECT_EQ(timeZoneProblem(":Mars/Olympus", ""), "/usr/share/zoneinfo/Mars/Olympus");
  EXPECT_EQ(timeZoneProblem("Europe/Berlin", "/nonexistent"), "/nonexistent/Europe/Berlin");
  // An absolute name is used as it stands and the directory is ignored.
  EXPECT_EQ(timeZoneProblem("/nonexistent/zone", "/elsewhere"), "/nonexistent/zone");
}

}  // namespace
}  // namespace op::lines
