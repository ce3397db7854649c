#include "lines/check.h"

#include <algorithm>
#include <cstdlib>
#include <numeric>

#include "app/duration.h"
#include "app/fatal_texts.h"
#include "app/run_settings.h"
#include "config/load_config.h"
#include "config/toml/case_fold.h"
#include "config/toml/document.h"
#include "config/toml/quote.h"
#include "kafka/wire/versions.h"
#include "lines/broker_address_check.h"
#include "lines/connect.h"
#include "lines/time_zone_check.h"
#include "order/vocabulary.h"

namespace op::lines {
namespace {

std::vector<char32_t> foldedCodePoints(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t at = 0; at < text.size();) {
    size_t length = 1;
    out.push_back(toml::simpleFold(toml::decodeUtf8(text, at, length)));
    at += std::max<size_t>(length, 1);
  }
  return out;
}

class Checker {
 public:
  Checker(const CheckOptions& options, const VariableLookup& variables)
      : options_(options), variables_(variables) {}

  CheckReport run() {
    auto cfg = load();
    if (!cfg) return std::move(report_);
    checkTexts(*cfg);
    auto settings = resolve(*cfg);
    if (auto problem = findVocabularyProblem(*cfg)) fatal(vocabularyProblemMessage(*problem));
    if (settings && options_.connect && !report_.fatal) checkCluster(*settings, report_);
    return std::move(report_);
  }

 private:
  void fatal(std::string text) {
    report_.findings.push_back(std::move(text));
    report_.fatal = true;
  }
  void warn(std::string text) {
    report_.findings.push_back("warning: " + std::move(text));
    report_.warned = true;
  }

  std::optional<config> load() {
    // The loader's own lines (the no-file notice) go out as the producer logs them.
    LogLine log = [this](std::string_view message) { report_.findings.emplace_back(message); };
    LoadOptions load{.requireFile = options_.file.has_value(),
                     .keys = [this](const KeyVisit& visit) { onKey(visit); }};
    auto cfg = loadConfigFrom(options_.file.value_or(kConfigFileName), log, load);
    if (!cfg) {
      fatal(std::string(kLoadFailedText) + cfg.error().text);
      return std::nullopt;
    }
    return std::move(*cfg);
  }

  void onKey(const KeyVisit& visit) {
    std::vector<std::string_view> path(visit.path.begin(), visit.path.end());
    std::string where =
        visit.line == toml::kNone ? std::string() : "line " + std::to_string(visit.line) + ": ";
    if (!visit.destination.empty()) {
      if (visit.destination == "version" && path.size() == 2) {
        warn(where + "\"" + toml::keyPath(path) +
             "\" is read but has no effect: the protocol version comes only from KAFKA_VERSION");
      }
      return;
    }
    std::string text = where + "\"" + toml::keyPath(path) + "\" matches no setting";
    // The nearest setting of the same table within two edits; the first in field order on a tie.
    std::optional<std::string_view> nearest;
    size_t best = 3;
    for (std::string_view name : visit.destinations) {
      size_t distance = foldedEditDistance(path.back(), name);
      if (distance < best) {
        best = distance;
        nearest = name;
      }
    }
    if (nearest) {
      path.back() = *nearest;
      text += "; did you mean \"" + toml::keyPath(path) + "\"?";
    }
    warn(std::move(text));
  }

  // A tab or a line feed inside a text that goes into the line unchanged.
  void checkText(std::string_view what, std::string_view text) {
    const char* fault = text.find('\t') != std::string_view::npos   ? "a tab"
                        : text.find('\n') != std::string_view::npos ? "a line feed"
                                                                    : nullptr;
    if (fault == nullptr) return;
    warn(std::string(what) + " " + toml::quoteEscapingUnprintable(text) + " holds " + fault +
         ", which the producer sends unchanged: the line then no longer has six fields");
  }

  void checkTexts(const config& cfg) {
    for (const CategoryEntry& entry : cfg.Order.Categories) {
      checkText("category name", entry.Name);
      for (const std::string& item : entry.Items)
        checkText("item of category " + toml::quoteEscapingUnprintable(entry.Name) + ",", item);
    }
    for (const std::string& flag : cfg.Order.Valids)
      checkText("validity flag", flag);
  }

  // The settings steps as the producer runs them; after a fatal failure the remaining steps
  // run on their own, so that their findings are reported too.
  std::optional<runSettings> resolve(const config& cfg) {
    EnvLookup env = [this](const char* name) { return variables_(name).value_or(""); };
    std::vector<SettingNote> notes;
    std::vector<std::string> passedOver;  // owns the texts that `notes` refer to
    SettingNotes collect = [&](const SettingNote& note) {
      passedOver.emplace_back(note.passedOver);
      notes.push_back(note);
    };
    std::optional<std::string> startup;
    LogLine log = [&](std::string_view message) { startup = std::string(message); };

    std::optional<runSettings> settings;
    runSettings checked;  // what validation sees: the settings, or the steps after a failure
    bool versionKnown = true;
    auto resolved = resolveRunSettings(cfg, env, log, collect);
    if (resolved) {
      settings = checked = *resolved;
    } else {
      versionKnown = false;
      fatal(resolved.error().text);
      if (!startup) {
        // The interval failed: the version step did not run either.
        auto version = resolveProtocolVersion(env, collect);
        if (!version) fatal(version.error().text);
        versionKnown = version.has_value();
        checked.version = version.value_or(kafka::protocolVersion{});
      }
      resolveRetries(cfg, env, checked, collect);
    }
    Values values =
        settings ? Values{*settings, true, true} : replay(cfg, env, checked, versionKnown);
    for (size_t i = 0; i < notes.size(); ++i) {
      notes[i].passedOver = passedOver[i];
      noteVariable(cfg, notes[i], values);
    }
    if (startup) report_.report.push_back(*startup);
    checkBrokerAddresses(values.settings.brokers);
    checkTimeZone();

    if (versionKnown && !kafka::wire::selectVersions(checked.version).supported) {
      fatal("KAFKA_VERSION=" + checked.version.text() + " is below " + kafka::kV0_8_2_0.text() +
            ", the oldest protocol version the producer speaks: opening the producer can never "
            "succeed");
    }
    // What opening checks first, before it contacts anything.
    if (auto valid = producerSettingsFor(checked).validate(); !valid)
      fatal(std::string(kOpenFailedText) + valid.error().text);
    return settings;
  }

  // Addresses that can never be connected to, told before any connection is tried.
  void checkBrokerAddresses(const std::vector<std::string>& brokers) {
    auto variable = variables_("KAFKA_BROKERS");
    const char* from =
        variable && !variable->empty() ? "KAFKA_BROKERS" : "the file's kafka.brokers";
    for (size_t i = 0; i < brokers.size(); ++i) {
      auto problem = brokerAddressProblem(brokers[i]);
      if (!problem) continue;
      warn("broker address " + toml::quoteEscapingUnprintable(brokers[i]) + " (" +
           std::to_string(i + 1) + " of " + std::to_string(brokers.size()) + ", from " + from +
           ") " + *problem + "; the producer uses it as written and cannot connect to it");
    }
  }

  void checkTimeZone() {
    auto tz = variables_("TZ");
    auto missing = timeZoneProblem(tz, variables_("TZDIR"));
    if (!missing) return;
    warn("TZ=" + quoteEscapingNonAscii(*tz) + " names no zone: there is no zone file " +
         quoteEscapingNonAscii(*missing) +
         " and it is no POSIX TZ rule (such as \"CST-8\"), so the order lines' dates and the "
         "log times are in UTC");
  }

  // The values in effect, for the warnings' "... is used".
  struct Values {
    runSettings settings;
    bool interval;  // whether settings.sendInterval is known
    bool version;   // ... and settings.version
  };

  // After a fatal failure: the steps replayed without the failing inputs (the file's interval,
  // SEND_INTERVAL, KAFKA_VERSION), which the broker and topic steps do not read, so that the
  // values that the producer would have used are known as far as it got.
  static Values replay(const config& cfg, const EnvLookup& env, const runSettings& checked,
                       bool versionKnown) {
    config without = cfg;
    without.Kafka.SendInterval.clear();
    EnvLookup masked = [&env](const char* name) -> std::string_view {
      std::string_view variable(name);
      return variable == "SEND_INTERVAL" || variable == "KAFKA_VERSION" ? "" : env(name);
    };
    Values values{resolveRunSettings(without, masked, [](std::string_view) {}).value_or(checked),
                  false, versionKnown};
    if (auto interval = resolveSendInterval(cfg, env)) {
      values.settings.sendInterval = *interval;
      values.interval = true;
    }
    values.settings.version = checked.version;
    return values;
  }

  // A warning for a variable that is set but empty or passed over, with the value used instead.
  void noteVariable(const config& cfg, const SettingNote& note, const Values& values) {
    std::string name(note.variable);
    auto value = variables_(name.c_str());
    if (!value || note.source == SettingSource::Environment) return;
    std::string text;
    if (value->empty()) {
      text = name + " is set but empty";
    } else if (name == "SEND_INTERVAL") {
      // The parser's text without the quoted input at its end: "missing unit", ...
      std::string reason(note.passedOver);
      // Built in place: GCC 12 at -O3 warns falsely (-Wrestrict) on a string literal added in
      // front of a temporary string.
      std::string input = quoteEscapingNonAscii(*value);
      input.insert(0, 1, ' ');
      if (reason.ends_with(input)) reason.resize(reason.size() - input.size());
      if (reason.ends_with(" in duration")) reason.resize(reason.size() - 12);
      text = name + "=" + quoteEscapingNonAscii(*value) + " is not a duration (" + reason + ")";
    } else {
      text = name + "=" + quoteEscapingNonAscii(*value) + " is " + std::string(note.passedOver);
    }
    const char* from = note.source == SettingSource::File ? " from the file" : " from the default";
    auto used = valueUsed(cfg, name, values);
    text +=
        used ? "; " + *used + from + " is used" : "; the value" + std::string(from) + " is used";
    warn(std::move(text));
  }

  static std::optional<std::string> valueUsed(const config& cfg, std::string_view name,
                                              const Values& values) {
    const runSettings* settings = &values.settings;
    if (name == "KAFKA_RETRY_MAX") return std::to_string(cfg.Kafka.RetryMax);
    if (name == "KAFKA_RETRY_BACKOFF_MS") return std::to_string(cfg.Kafka.RetryBackoffMs) + "ms";
    if (name == "KAFKA_BROKERS") return brokerListText(settings->brokers);
    if (name == "KAFKA_TOPIC") return toml::quoteEscapingUnprintable(settings->topic);
    if (name == "SEND_INTERVAL" && values.interval) return formatDuration(settings->sendInterval);
    if (name == "KAFKA_VERSION" && values.version) return settings->version.text();
    return std::nullopt;
  }

  const CheckOptions& options_;
  const VariableLookup& variables_;
  CheckReport report_;
};

}  // namespace

VariableLookup processVariables() {
  return [](const char* name) -> std::optional<std::string_view> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
  };
}

size_t foldedEditDistance(std::string_view a, std::string_view b) {
  std::vector<char32_t> x = foldedCodePoints(a), y = foldedCodePoints(b);
  // Optimal string alignment: three rows of the distance table.
  std::vector<size_t> before(y.size() + 1), previous(y.size() + 1), current(y.size() + 1);
  std::iota(previous.begin(), previous.end(), size_t{0});
  for (size_t i = 1; i <= x.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      size_t cost = x[i - 1] == y[j - 1] ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1])
        current[j] = std::min(current[j], before[j - 2] + 1);
    }
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[y.size()];
}

CheckReport runCheck(const CheckOptions& options, const VariableLookup& variables) {
  return Checker(options, variables).run();
}

}  // namespace op::lines
