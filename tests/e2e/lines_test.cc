// The real order-lines program: its check set beside what the real order-producer logs for the
// same file and environment, its preview, its usage texts. Both run from one temporary
// directory against the test-broker tool on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "e2e_support.h"
#include "process_runner.h"

namespace op::e2e {
namespace {

// In a POSIX TZ rule the sign is reversed, so "CST-8" means eight hours ahead of UTC. The date
// helper of the preview test adds the same eight hours by hand, so the two must change together.
constexpr const char* kZone = "CST-8";

// A vocabulary that gives lines, with a short pause so that a producer run ends soon.
const std::string kGood = "[kafka]\nsend_interval = \"10ms\"\nretry_max = 2\n" + kVocabulary;

// What a finished run left behind. For order-lines, err holds the raw lines of standard error. For
// the producer it holds what messagesOf makes of them, and out stays empty. A program that did not
// start gives a value-initialized Ran.
struct Ran {
  ExitStatus status;
  std::string out;
  std::vector<std::string> err;  // lines
};

// gtest builds a new fixture for each test, so each has its own directory. The check and the
// producer both start inside it and therefore read the same config.toml.
class OrderLinesTest : public ::testing::Test {
 protected:
  // The old file goes first, so that nullopt really means "no file" even when an earlier row wrote
  // one. Removing a file that does not exist is no error here.
  void writeConfig(const std::optional<std::string>& content) const {
    fs::remove(dir_.path() / "config.toml");
    if (content) dir_.write("config.toml", *content);
  }

  std::vector<std::string> environment(const std::map<std::string, std::string>& vars) const {
    std::vector<std::string> env;
    // The default zone is left out when the caller names TZ, even as an empty string, so that the
    // list does not hold two TZ entries.
    if (!vars.contains("TZ")) env.push_back(std::string("TZ=") + kZone);
    // These are the names copied from the test process's own environment, so that sanitizer
    // settings of the test run also reach the programs under test.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    }
    for (const auto& [name, value] : vars)
      env.push_back(name + "=" + value);
    return env;
  }

  // A failed start is recorded as a non-fatal failure and gives null, so callers must check the
  // pointer before they use it.
  std::unique_ptr<RunningProcess> start(const char* path, std::vector<std::string> args,
                                        const std::map<std::string, std::string>& vars) const {
    ProcessOptions options;
    options.path = path;
    options.args = std::move(args);
    options.environment = environment(vars);
    options.workingDirectory = dir_.path().string();
    std::string error;
    auto process = RunningProcess::start(options, &error);
    EXPECT_NE(process, nullptr) << error;
    return process;
  }

  // Runs order-lines to its end. If it does not end within kLimit, the failure is recorded and the
  // status falls back to a default ExitStatus, so the caller's own comparisons still run.
  Ran lines(std::vector<std::string> args, const std::map<std::string, std::string>& vars = {}) {
    auto process = start(ORDER_LINES_PATH, std::move(args), vars);
    if (!process) return {};
    auto status = process->wait(kLimit);
    EXPECT_TRUE(status.has_value());
    return {status.value_or(ExitStatus{}), process->out().text(),
            splitLines(process->err().text())};
  }

  // The producer until it ends by itself, or until its first send outcome and a SIGTERM.
  Ran producer(const std::map<std::string, std::string>& vars) {
    auto process = start(ORDER_PRODUCER_PATH, {}, vars);
    if (!process) return {};
    // A success and a failure both count as an outcome; waiting for success alone would use up the
    // whole limit when sends fail.
    bool sent = process->err().waitFor(
        [](const std::string& text) {
          return text.find("发送成功") != std::string::npos ||
                 text.find("发送失败") != std::string::npos;
        },
        kLimit);
    // No signal goes out unless an outcome was seen, so a producer that stops at start-up keeps
    // its own exit status for the comparison with the check.
    if (sent) process->signal(SIGTERM);
    auto status = process->wait(kLimit);
    EXPECT_TRUE(status.has_value());
    return {status.value_or(ExitStatus{}), {}, messagesOf(process->err().text())};
  }

  TempDir dir_;
};

// The prefix is what separates warnings from the other lines of the check, which are compared with
// the producer's messages.
bool isWarning(const std::string& line) {
  return line.starts_with("warning: ");
}

// One row: a file and an environment. The check's warnings are given here; every other line of
// the check is held against what the producer logs.
struct Row {
  const char* name;
  std::optional<std::string> file;  // nullopt: no config.toml
  // The broker's address is added for each row later, by emplace, so a row that named
  // KAFKA_BROKERS itself would keep its own value.
  std::map<std::string, std::string> vars;
  // Complete and in the order printed. A non-empty list also means that --strict must exit with 1.
  std::vector<std::string> warnings;
  // The check's first fatal finding is its own text where the producer's would not say why
  // (a protocol version too old to open with); the producer's line then only has to start so.
  std::optional<std::string> producerFatalPrefix = std::nullopt;
};

TEST_F(OrderLinesTest, CheckFindsWhatStopsTheProducerAndSaysItInTheProducersWords) {
  Broker broker;
  std::ifstream example(CONFIG_EXAMPLE_PATH);
  // Reads the whole file into one string. The braces keep the statement from being parsed as a
  // function declaration.
  const std::string exampleText{std::istreambuf_iterator<char>(example), {}};
  const Row rows[] = {
      {"the example file", exampleText, {{"SEND_INTERVAL", "10ms"}}, {}},
      {"a version in the file",
       "[kafka]\nversion = \"2.8.0\"\nsend_interval = \"10ms\"\n" +
           kGood.substr(kGood.find("[order]")),
       {},
       {"warning: line 2: \"kafka.version\" is read but has no effect: the protocol version "
        "comes only from KAFKA_VERSION"}},
      {"a good file", kGood, {}, {}},
      {"three typos",
       "[kafka]\nsned_interval = \"5s\"\n[order]\nScroes = [1]\n"
       "[[order.categorie]]\nname = \"图书\"\nitems = [\"小说\"]\n",
       {},
       {"warning: line 2: \"kafka.sned_interval\" matches no setting; did you mean "
        "\"kafka.send_interval\"?",
        "warning: line 4: \"order.Scroes\" matches no setting; did you mean \"order.scores\"?",
        "warning: line 5: \"order.categorie\" matches no setting; did you mean "
        "\"order.categories\"?"}},
      {"keys without a near setting, in a category and at the top",
       kGood + "nmae = \"x\"\n[extra]\nkey = 1\n",
       {},
       {"warning: line 9: \"order.categories.nmae\" matches no setting; did you mean "
        "\"order.categories.name\"?",
        "warning: line 10: \"extra\" matches no setting"}},
      {"keys that match only under case folding",
       "[KAFKA]\nSend_Interval = \"10ms\"\n" + kGood.substr(kGood.find("[order]")),
       {},
       {}},
      {"no file", std::nullopt, {}, {}},
      {"a syntax error", "[kafka\n", {}, {}},
      {"a type error after an unknown key",
       "[kafka]\ntopcs = \"x\"\nretry_max = \"3\"\n",
       {},
       {"warning: line 2: \"kafka.topcs\" matches no setting; did you mean \"kafka.topic\"?"}},
      {"an invalid file interval, a variable passed over before it",
       "[kafka]\nsend_interval = \"abc\"\n",
       {{"SEND_INTERVAL", "10"}},
       {"warning: SEND_INTERVAL=\"10\" is not a duration (missing unit); the value from the "
        "file is used"}},
      {"an invalid KAFKA_VERSION", kGood, {{"KAFKA_VERSION", "2.8.0.0"}}, {}},
      {"a KAFKA_VERSION below the oldest",
       kGood,
       {{"KAFKA_VERSION", "0.8.1.0"}},
       {},
       "创建Kafka生产者失败: "},
      {"a negative retry limit in the file",
       "[kafka]\nretry_max = -1\n" + kGood.substr(kGood.find("[order]")),
       {},
       {}},
      {"variables set but passed over",
       kGood,
       {{"SEND_INTERVAL", "200"},
        {"KAFKA_TOPIC", ""},
        {"KAFKA_RETRY_MAX", "abc"},
        {"KAFKA_RETRY_BACKOFF_MS", "0"}},
       {"warning: KAFKA_TOPIC is set but empty; \"orders\" from the default is used",
        "warning: SEND_INTERVAL=\"200\" is not a duration (missing unit); 10ms from the file "
        "is used",
        "warning: KAFKA_RETRY_MAX=\"abc\" is not a decimal integer of at least 1; 2 from the "
        "file is used",
        "warning: KAFKA_RETRY_BACKOFF_MS=\"0\" is not a decimal integer of at least 1; 0ms from "
        "the default is used"}},
      {"a category whose later entry has no items",
       kGood + "[[order.categories]]\nname = \"图书\"\nitems = []\n",
       {},
       {}},
      {"a tab in an item",
       kGood + "[[order.categories]]\nname = \"食品\"\nitems = [\"茶\\t叶\"]\n",
       {},
       {"warning: item of category \"食品\", \"茶\\t叶\" holds a tab, which the producer sends "
        "unchanged: the line then no longer has six fields"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeConfig(row.file);
    std::map<std::string, std::string> vars = row.vars;
    // The row is const, so its variables are copied before the address is added. The same map then
    // goes to all three runs, which makes their results comparable.
    vars.emplace("KAFKA_BROKERS", broker.address());

    Ran check = lines({"--check"}, vars);
    Ran strict = lines({"--check", "--strict"}, vars);
    Ran produced = producer(vars);

    // Splitting keeps the order within each list but gives up how warnings and other lines were
    // mixed.
    std::vector<std::string> warnings, others;
    for (const std::string& line : check.err)
      (isWarning(line) ? warnings : others).push_back(line);
    EXPECT_EQ(warnings, row.warnings);

    // The producer's own lines up to where it stops: the start-up line, which the check prints
    // on standard output, and the others (the no-file notice, the fatal line), which the check
    // reports in the same order before any further finding of its own.
    std::string startup;
    std::vector<std::string> stops;
    bool sent = false;
    for (const std::string& message : produced.err) {
      if (message.starts_with("启动订单生产者: ")) {
        // The newline is put back because check.out is compared as raw text. If the producer stops
        // before this message, startup stays empty and the check must have printed nothing on
        // standard output.
        startup = message + "\n";
      } else if (message.starts_with("发送成功") || message.starts_with("接收到终止信号")) {
        sent = true;
      } else {
        // A failed send lands here too, so it would count as a stop that the check ought to have
        // reported.
        stops.push_back(message);
      }
    }
    EXPECT_EQ(check.out, startup);
    // Ties the two signs of success together: the producer must exit with 0 exactly when it logged
    // a successful send or the termination message.
    EXPECT_EQ(sent, produced.status == ExitStatus::exitedWith(0));
    EXPECT_EQ(check.status, ExitStatus::exitedWith(sent ? 0 : 1));
    // Warnings matter to --strict alone. In the row "variables set but passed over" the producer
    // sends and there are four warnings, so the plain check exits with 0 and the strict one with
    // 1.
    EXPECT_EQ(strict.status, ExitStatus::exitedWith(sent && row.warnings.empty() ? 0 : 1));
    // Must be fatal: the index and the iterator range below reach up to stops.size() in others.
    ASSERT_GE(others.size(), stops.size()) << testing::PrintToString(produced.err);
    if (row.producerFatalPrefix) {
      ASSERT_FALSE(stops.empty());
      EXPECT_TRUE(stops.back().starts_with(*row.producerFatalPrefix)) << stops.back();
      // With the producer's fatal line taken off, stops.size() is the position of the check's own
      // wording for it. If that was the single stop, the size drops to 0 and others[0] must start
      // with "KAFKA_VERSION=".
      stops.pop_back();
      EXPECT_TRUE(others[stops.size()].starts_with("KAFKA_VERSION=")) << others[stops.size()];
    }
    // Compares just the leading part, since the check may go on to report findings that the
    // producer did not live to reach.
    EXPECT_EQ(std::vector(others.begin(), others.begin() + stops.size()), stops);
    if (!sent) {
      EXPECT_GT(others.size(), 0u);
    }
  }
}

TEST_F(OrderLinesTest, CheckGoesOnAfterAFatalFindingToReportTheRest) {
  writeConfig("[kafka]\nsend_interval = \"abc\"\nretry_max = -1\n");
  // The findings build on one another: "x" is passed over for KAFKA_RETRY_MAX, so the file's -1
  // stays in force and leads to the Producer.Retry.Max line. The file has no vocabulary either,
  // which gives the last line.
  Ran check = lines({"--check"},
                    {{"KAFKA_VERSION", "2.8.0.0"}, {"KAFKA_RETRY_MAX", "x"}, {"KAFKA_TOPIC", ""}});
  EXPECT_EQ(check.status, ExitStatus::exitedWith(1));
  EXPECT_EQ(
      check.err,
      (std::vector<std::string>{
          "无效的发送间隔: invalid duration \"abc\"",
          "无效的Kafka版本: invalid version `2.8.0.0`",
          "warning: KAFKA_TOPIC is set but empty; \"orders\" from the default is used",
          "warning: KAFKA_RETRY_MAX=\"x\" is not a decimal integer of at least 1; -1 from "
          "the file is used",
          "创建Kafka生产者失败: kafka: invalid configuration (Producer.Retry.Max must be >= 0)",
          "无法生成订单: 配置中没有商品类别",
      }));
  EXPECT_EQ(check.out, "");  // the producer stops before its start-up line
}

// Typos that the producer meets only when it dials or dates: broker addresses that can never be
// connected to, and a TZ that names no zone (the dates silently come out in UTC).
TEST_F(OrderLinesTest, CheckWarnsAboutBrokerAddressesAndATimeZoneThatCannotWork) {
  writeConfig(kGood);
  fs::create_directories(dir_.path() / "zones/Area");
  // Starts with the "TZif" magic of compiled zone files, while Area/Text exists without it and
  // Area is a folder. The cases can thus tell a missing file from one that is there but is no
  // zone. The zero bytes are appended as a counted string because a plain literal would end at the
  // first of them.
  dir_.write("zones/Area/City", std::string("TZif2") + std::string(40, '\0'));
  dir_.write("zones/Area/Text", "not a zone file");
  const std::string zones = (dir_.path() / "zones").string();
  const std::string tail = "; the producer uses it as written and cannot connect to it";
  // Takes the variable as the user wrote it and the path that was looked up, because the two
  // differ: TZ=":Area/Town" is quoted with its colon, while the file is Area/Town under TZDIR.
  auto unknownZone = [](const std::string& tz, const std::string& file) {
    return "warning: TZ=\"" + tz + "\" names no zone: there is no zone file \"" + file +
           "\" and it is no POSIX TZ rule (such as \"CST-8\"), so the order lines' dates and "
           "the log times are in UTC";
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"a blank after a comma",
       {{"KAFKA_BROKERS", "127.0.0.1:1, 127.0.0.1:2"}},
       {"warning: broker address \" 127.0.0.1:2\" (2 of 2, from KAFKA_BROKERS) has blanks "
        "around it" +
        tail}},
      {"no port, ports outside 1-65535, an empty piece",
       {{"KAFKA_BROKERS", "127.0.0.1,h:0,h:65536,"}},
       {"warning: broker address \"127.0.0.1\" (1 of 4, from KAFKA_BROKERS) has no port "
        "(host:port)" +
            tail,
        "warning: broker address \"h:0\" (2 of 4, from KAFKA_BROKERS) has port \"0\", not a "
        "number from 1 to 65535" +
            tail,
        "warning: broker address \"h:65536\" (3 of 4, from KAFKA_BROKERS) has port \"65536\", "
        "not a number from 1 to 65535" +
            tail,
        "warning: broker address \"\" (4 of 4, from KAFKA_BROKERS) is empty" + tail}},
      {"addresses that can be dialled", {{"KAFKA_BROKERS", "h:1,[::1]:65535,:9092"}}, {}},
      {"the zone of the issue",
       {{"TZ", "Mars/Olympus"}},
       {unknownZone("Mars/Olympus", "/usr/share/zoneinfo/Mars/Olympus")}},
      {"a zone under TZDIR", {{"TZ", "Area/City"}, {"TZDIR", zones}}, {}},
      {"a colon, then a missing zone",
       {{"TZ", ":Area/Town"}, {"TZDIR", zones}},
       {unknownZone(":Area/Town", zones + "/Area/Town")}},
      {"a file that is no zone, and a folder",
       {{"TZ", "Area"}, {"TZDIR", zones}},
       {unknownZone("Area", zones + "/Area")}},
      {"POSIX rules need no zone file", {{"TZ", "EST5EDT,M3.2.0,M11.1.0"}, {"TZDIR", zones}}, {}},
      {"an absolute path",
       {{"TZ", zones + "/Area/Text"}},
       {unknownZone(zones + "/Area/Text", zones + "/Area/Text")}},
      {"empty: UTC as asked", {{"TZ", ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ran check = lines({"--check"}, c.vars);
    Ran strict = lines({"--check", "--strict"}, c.vars);
    EXPECT_EQ(check.err, c.warnings);
    // Without --connect nothing is dialled, so an unusable address is a warning and the plain
    // check still succeeds.
    EXPECT_EQ(check.status, ExitStatus::exitedWith(0));
    EXPECT_EQ(strict.status, ExitStatus::exitedWith(c.warnings.empty() ? 0 : 1));
  }

  // The file's list, which the producer joins with "," and splits again.
  writeConfig("[kafka]\nbrokers = [\"127.0.0.1:1\", \"127.0.0.1:2 \"]\n" + kVocabulary);
  // The second entry ends in a blank, which must survive the joining and splitting to be reported.
  // The position is the same "2 of 2", but the source named is now the file.
  EXPECT_EQ(lines({"--check"}).err,
            std::vector<std::string>{"warning: broker address \"127.0.0.1:2 \" (2 of 2, from the "
                                     "file's kafka.brokers) has blanks around it" +
                                     tail});
  // Puts the good file back, so that the address from the variable is the one thing wrong in the
  // next run.
  writeConfig(kGood);

  // Before any connection: the warning comes first, then the opening's failure.
  Ran connect = lines({"--check", "--connect"}, {{"KAFKA_BROKERS", "127.0.0.1"}});
  EXPECT_EQ(connect.status, ExitStatus::exitedWith(1));
  // Fatal, because both entries are indexed below.
  ASSERT_EQ(connect.err.size(), 2u);
  EXPECT_TRUE(connect.err[0].starts_with("warning: broker address \"127.0.0.1\""))
      << connect.err[0];
  EXPECT_TRUE(connect.err[1].starts_with("创建Kafka生产者失败: ")) << connect.err[1];
}

TEST_F(OrderLinesTest, ConnectListsTheTopicsLeadersOrFailsAsTheProducerDoes) {
  writeConfig(kGood);
  // The second topic is there to show that the listing is limited to the configured one: no line
  // for "other" is expected.
  Broker broker({"--topic", "orders:2", "--topic", "other:1"});
  const std::string address = broker.address();

  Ran listed = lines({"--check", "--connect"}, {{"KAFKA_BROKERS", address}});
  EXPECT_EQ(listed.status, ExitStatus::exitedWith(0));
  EXPECT_EQ(listed.err, std::vector<std::string>{});
  // Compared as a whole: the start-up line, then one line for each of the two partitions in
  // ascending order.
  EXPECT_EQ(listed.out, "启动订单生产者: brokers=[" + address +
                            "], topic=orders, 发送间隔=10ms\npartition 0: leader 1 " + address +
                            "\npartition 1: leader 1 " + address + "\n");

  // An unlisted topic is a warning, and it is --strict that turns it into exit status 1.
  Ran missing = lines({"--check", "--connect", "--strict"},
                      {{"KAFKA_BROKERS", address}, {"KAFKA_TOPIC", "absent"}});
  EXPECT_EQ(missing.status, ExitStatus::exitedWith(1));
  ASSERT_EQ(missing.err.size(), 1u);
  EXPECT_TRUE(missing.err[0].starts_with("warning: the cluster does not list topic \"absent\""));

  // Nothing listens: the producer's own fatal line, word for word.
  const std::map<std::string, std::string> closed{{"KAFKA_BROKERS", closedLoopbackAddress()}};
  Ran refused = lines({"--check", "--connect"}, closed);
  Ran produced = producer(closed);
  EXPECT_EQ(refused.status, ExitStatus::exitedWith(1));
  // The start-up line and then the fatal one. The check prints the first on standard output, so
  // its standard error must equal the second alone.
  ASSERT_EQ(produced.err.size(), 2u);
  EXPECT_EQ(refused.err, std::vector<std::string>{produced.err[1]});
  // The same address passes without --connect: it is well formed, and nobody tries to reach it.
  EXPECT_EQ(lines({"--check"}, closed).status, ExitStatus::exitedWith(0));

  EXPECT_TRUE(broker.stored().empty());  // nothing was sent, not even by a created topic
}

TEST_F(OrderLinesTest, ConnectFailsWhenAKafka4BrokerWouldRefuseEverySend) {
  writeConfig(kGood);
  // A broker that lists what Kafka 4.0 lists for Fetch: from version 4 on.
  Broker broker({"--topic", "orders:1", "--advertise", "0:0:12", "--advertise", "1:4:17",
                 "--advertise", "3:0:12", "--advertise", "18:0:4"});
  // KAFKA_VERSION is not set, so the message names the version used by default, 0.10.0.0. Among
  // the ranges given to the broker, 1:4:17 is the one that does not start at 0.
  Ran old = lines({"--check", "--connect"}, {{"KAFKA_BROKERS", broker.address()}});
  EXPECT_EQ(old.status, ExitStatus::exitedWith(1));  // fatal without --strict
  ASSERT_EQ(old.err.size(), 1u);
  EXPECT_EQ(old.err[0], broker.address() +
                            " is a Kafka 4 or later broker, which refuses the produce requests "
                            "of protocol versions below 0.11.0.0: at protocol version 0.10.0.0 "
                            "every send fails there; set KAFKA_VERSION=1.0.0 or newer");
  // Against the same broker the newer version must bring no finding at all, not even a warning,
  // since --strict would turn one into status 1.
  Ran fixed = lines({"--check", "--connect", "--strict"},
                    {{"KAFKA_BROKERS", broker.address()}, {"KAFKA_VERSION", "1.0.0"}});
  EXPECT_EQ(fixed.status, ExitStatus::exitedWith(0));
  EXPECT_EQ(fixed.err, std::vector<std::string>{});
}

// The fields of a preview line, checked against the vocabulary of kGood plus "食品".
TEST_F(OrderLinesTest, PreviewLinesAreOrderLinesOfTheVocabularyAndSeedsRepeatThem) {
  // The local date in the programs' zone, before and after the runs (a run may span midnight).
  auto today = [] {
    // Shifting the time and formatting it as UTC makes the result independent of the zone the test
    // process runs in: 17:00 UTC becomes 01:00 of the next day, as in kZone.
    std::time_t now = std::time(nullptr) + 8 * 3600;
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", std::gmtime(&now));
    return std::string(text);
  };
  // Has to be taken before the first run; its counterpart is taken after the last one, so a line
  // dated on either side of midnight is accepted.
  const std::string before = today();
  writeConfig(kGood + "[[order.categories]]\nname = \"食品\"\nitems = [\"茶叶\"]\n" +
              "[order.more]\n");  // an unknown table does not stop the preview
  Ran a = lines({"-n", "300", "--seed", "42"});
  // The same request as the first run in the other spelling: options with "=", in reverse order,
  // and the file named. Equal output shows that neither the spelling nor the order affects the
  // lines.
  Ran b = lines({"--seed=42", "--count=300", "config.toml"});
  Ran c = lines({"-n", "300", "--seed", "43"});
  Ran d = lines({"-n", "300"});
  ASSERT_EQ(a.status, ExitStatus::exitedWith(0));
  EXPECT_EQ(a.err, std::vector<std::string>{});
  EXPECT_EQ(a.out, b.out);
  EXPECT_NE(a.out, c.out);
  EXPECT_NE(a.out, d.out);

  const std::set<std::string> dates{before, today()};
  // Must mirror the configuration written above; a category or item added there and not here fails
  // the membership checks below.
  const std::map<std::string, std::set<std::string>> items{{"图书", {"编程", "漫画"}},
                                                           {"食品", {"茶叶"}}};
  std::set<std::string> seenCategories, seenQuantities;
  ASSERT_TRUE(a.out.ends_with("\n"));
  std::vector<std::string> lineList = splitLines(a.out);
  ASSERT_EQ(lineList.size(), 300u);
  for (const std::string& line : lineList) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');)
      f.push_back(field);
    // Guards the indexing that follows. A tab inside an item would give seven fields here.
    ASSERT_EQ(f.size(), 6u) << line;
    // Fatal, because at() on the next line throws for an unknown category.
    ASSERT_TRUE(items.contains(f[0])) << line;
    EXPECT_TRUE(items.at(f[0]).contains(f[1])) << line;
    int quantity = std::stoi(f[2]);
    // Converting back to text catches what stoi lets through: "07" parses as 7 and "3x" as 3, but
    // neither equals its own round trip.
    EXPECT_TRUE(quantity >= 1 && quantity <= 10 && std::to_string(quantity) == f[2]) << line;
    EXPECT_TRUE(dates.contains(f[3])) << line;
    EXPECT_EQ(f[4], "90");
    EXPECT_TRUE(f[5] == "Y" || f[5] == "N") << line;
    seenCategories.insert(f[0]);
    seenQuantities.insert(f[2]);
  }
  EXPECT_EQ(seenCategories.size(), 2u);
  // All quantities from 1 to 10 must turn up. The seed is fixed, so whether 300 lines are enough
  // does not change from run to run.
  EXPECT_EQ(seenQuantities.size(), 10u);
}

TEST_F(OrderLinesTest, PreviewFailuresUseTheProducersTexts) {
  writeConfig(std::nullopt);
  Ran none = lines({"-n", "1"});
  EXPECT_EQ(none.status, ExitStatus::exitedWith(1));
  EXPECT_EQ(none.out, "");
  // A missing default file is just a notice. What makes the run fail is the second line, as
  // without a file there are no categories.
  EXPECT_EQ(none.err, (std::vector<std::string>{"未找到配置文件，使用环境变量",
                                                "无法生成订单: 配置中没有商品类别"}));

  // A file named on the command line must exist: unlike the default one, its absence is an error
  // of its own, and it reads the same with --check.
  Ran named = lines({"missing.toml"});
  EXPECT_EQ(named.status, ExitStatus::exitedWith(1));
  EXPECT_EQ(named.err,
            std::vector<std::string>{"加载配置失败: stat missing.toml: no such file or directory"});
  Ran namedCheck = lines({"--check", "missing.toml"});
  EXPECT_EQ(namedCheck.status, ExitStatus::exitedWith(1));
  EXPECT_EQ(namedCheck.err, named.err);

  writeConfig("[order\n");
  Ran broken = lines({});
  // The producer cannot load the file either, so it ends by itself with a single line, and that
  // line is the expected text for the preview.
  Ran produced = producer({});
  EXPECT_EQ(broken.status, ExitStatus::exitedWith(1));
  ASSERT_EQ(produced.err.size(), 1u);
  EXPECT_EQ(broken.err, produced.err);
}

TEST_F(OrderLinesTest, EndlessPreviewEndsQuietlyWhenItsReaderGoes) {
  writeConfig(kGood);
  // PIPESTATUS[0] is the status of order-lines rather than that of head, and it has to be saved at
  // once because the next command overwrites it. The count 0 asks for lines without end, so the
  // program stops when head closes the pipe after three.
  std::string script =
      "\"$0\" -n 0 config.toml 2>err | head -n 3 >/dev/null; "
      "status=${PIPESTATUS[0]}; cat err; exit $status";
  // With bash -c, the first argument after the script becomes $0, here the program's path. PATH is
  // passed because head and cat have to be found.
  auto process = start("/bin/bash", {"-c", script, ORDER_LINES_PATH}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->wait(kLimit), ExitStatus::exitedWith(0));
  // The script prints the program's standard error here, so empty output means that it ended
  // without a complaint.
  EXPECT_EQ(process->out().text(), "");
}

TEST_F(OrderLinesTest, UsageHelpAndVersion) {
  const std::string usage =
      "usage: order-lines [-n N] [--seed S] [FILE] | --check [--strict] [--connect] [FILE]";
  // In turn: an unknown option, a missing value, a count that is no number, a negative seed, two
  // files, and --connect without --check. All give status 2, apart from the 1 used for findings
  // and failures.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--chek"}, {"-n"}, {"-n", "x"}, {"--seed", "-1"}, {"a", "b"}, {"--connect"}}) {
    // Passed as a copy, since args[0] still labels the messages below.
    Ran r = lines(args);
    EXPECT_EQ(r.status, ExitStatus::exitedWith(2)) << args[0];
    ASSERT_EQ(r.err.size(), 3u) << args[0];
    EXPECT_TRUE(r.err[0].starts_with("order-lines: ")) << r.err[0];
    EXPECT_EQ(r.err[1], usage);
    EXPECT_EQ(r.out, "");
  }
  Ran help = lines({"--help"});
  EXPECT_EQ(help.status, ExitStatus::exitedWith(0));
  EXPECT_TRUE(help.out.starts_with(usage + "\n"));
  for (const char* part : {"--count", "--seed", "--check", "--strict", "--connect", "Exit status",
                           "order-lines -n 5", "kcat -P"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  Ran version = lines({"--version"});
  EXPECT_EQ(version.status, ExitStatus::exitedWith(0));
  // The pieces are joined at compile time, so PROJECT_VERSION_TEXT must expand to a string
  // literal.
  EXPECT_EQ(version.out, "order-lines " PROJECT_VERSION_TEXT "\n");
}

}  // namespace
}  // namespace op::e2e
