// test-broker: the in-process test broker as a program, for end-to-end runs and benchmarks.
//
//   test-broker [--port P] [--brokers N] [--topic NAME:PARTITIONS ...] [--auto-create]
//               [--produce-error CODE:COUNT[:TOPIC]] [--metadata-error CODE:COUNT[:TOPIC]]
//               [--produce-delay MS:COUNT] [--produce-drop COUNT] [--advertise KEY:MIN:MAX ...]
//
// --advertise replaces the ApiVersions answer's list (repeat it per API key), so that a client
// which picks its message format from that list (librdkafka) can be made to speak an older one.
//
// Secured listeners (listener_options.h), each opened on every broker beside its plaintext port:
//   --listener NAME:PROTOCOL   PROTOCOL is SSL, SASL_PLAINTEXT or SASL_SSL; the flags below,
//                              up to the next --listener, set this listener:
//     --listener-port P        the first broker's port (the others follow); default ephemeral
//     --tls-cert FILE --tls-key FILE   the server's chain and key, PEM
//     (tools/test-broker/test_ca.py)
//     --tls-client-ca FILE     require a client certificate that this CA verifies (mutual TLS)
//     --sasl-mechanisms LIST   comma-separated; default PLAIN,SCRAM-SHA-256,SCRAM-SHA-512
//     --scram-iterations N     default 4096
//     --session-lifetime-ms MS default 0 (no limit)
//     --fault NAME             close-in-tls-handshake, garbage-instead-of-tls,
//                              close-in-authentication, scram-huge-iteration-count,
//                              scram-foreign-nonce, scram-wrong-server-signature
//   --sasl-user NAME:PASSWORD  a user that every SASL listener knows (repeatable)
// and prints "listener NAME 127.0.0.1:PORT" per listener and broker after the listening lines,
// and "sasl\tLISTENER\tMECHANISM\tUSER\tsucceeded|failed\tfirst|reauthentication" per SASL
// exchange (never a password).
//
// Prints "listening 127.0.0.1:PORT" per broker, then per accepted message
// "stored\tTOPIC\tPARTITION\tOFFSET\tTIMESTAMP_MS\tKEY(null|hex)\tVALUE(null|hex)", each line
// flushed, and "malformed\tWHY" for every connection closed because of a malformed request
// (see ClusterOptions::onMalformed). Stops on SIGINT or SIGTERM with status 0; bad arguments give
// status 2.

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test-broker/test_broker.h"

namespace {

using op::test::ClusterOptions;
using op::test::Fault;
using op::test::ScriptStep;

template <typename T>
bool parseNumber(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "A:B[:C]" into its pieces.
std::vector<std::string_view> splitColons(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto colon = text.find(':');
    parts.push_back(text.substr(0, colon));
    if (colon == std::string_view::npos) return parts;
    text.remove_prefix(colon + 1);
  }
}

void appendHex(std::string& out, std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
}

void appendOptionalHex(std::string& out, const std::optional<std::span<const uint8_t>>& bytes) {
  if (bytes) {
    appendHex(out, *bytes);
  } else {
    out += "null";
  }
}

int usage(const char* why) {
  std::fprintf(stderr,
               "test-broker: %s\nusage: test-broker [--port P] [--brokers N] "
               "[--topic NAME:PARTITIONS]... [--auto-create]\n"
               "  [--produce-error CODE:COUNT[:TOPIC]] [--metadata-error CODE:COUNT[:TOPIC]]\n"
               "  [--produce-delay MS:COUNT] [--produce-drop COUNT] [--advertise KEY:MIN:MAX]...\n"
               "  [--listener NAME:PROTOCOL [--listener-port P] [--tls-cert FILE --tls-key FILE]\n"
               "   [--tls-client-ca FILE] [--sasl-mechanisms LIST] [--scram-iterations N]\n"
               "   [--session-lifetime-ms MS] [--fault NAME]]... [--sasl-user NAME:PASSWORD]...\n",
               why);
  return 2;
}

// An error step "CODE:COUNT[:TOPIC]" for one API.
bool errorStep(std::string_view text, int16_t apiKey, ScriptStep& step) {
  auto parts = splitColons(text);
  if (parts.size() < 2 || parts.size() > 3) return false;
  step.apiKey = apiKey;
  if (!parseNumber(parts[0], step.errorCode) || !parseNumber(parts[1], step.count)) return false;
  if (parts.size() == 3) step.topic = std::string(parts[2]);
  return step.count > 0;
}

std::vector<std::string> splitCommas(std::string_view text) {
  std::vector<std::string> out;
  for (;;) {
    auto comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return out;
    text.remove_prefix(comma + 1);
  }
}

// A flag that sets the current secured listener; false when `arg` is none of them.
bool listenerFlag(std::string_view arg, std::string_view v, op::test::ListenerOptions& l,
                  std::string& why) {
  if (arg == "--listener-port") {
    if (!parseNumber(v, l.firstPort)) why = "bad --listener-port";
  } else if (arg == "--tls-cert") {
    l.certFile = std::string(v);
  } else if (arg == "--tls-key") {
    l.keyFile = std::string(v);
  } else if (arg == "--tls-client-ca") {
    l.clientCaFile = std::string(v);
  } else if (arg == "--sasl-mechanisms") {
    l.mechanisms = splitCommas(v);
  } else if (arg == "--scram-iterations") {
    if (!parseNumber(v, l.scramIterations) || l.scramIterations < 1) why = "bad --scram-iterations";
  } else if (arg == "--session-lifetime-ms") {
    int64_t ms = 0;
    if (!parseNumber(v, ms) || ms < 0) why = "bad --session-lifetime-ms";
    l.sessionLifetime = std::chrono::milliseconds(ms);
  } else if (arg == "--fault") {
    if (!op::test::parseListenerFault(v, l.fault)) why = "unknown --fault " + std::string(v);
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ClusterOptions options;
  options.recordRequests = false;  // nobody reads them; keep long runs flat in memory
  options.keepMessages = false;
  uint16_t port = 0;
  std::vector<ScriptStep> steps;
  std::vector<op::test::SaslUser> users;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string_view(argv[++i]);
    };
    if (arg == "--auto-create") {
      options.autoCreate = true;
      continue;
    }
    auto v = value();
    if (!v) return usage(("missing value after " + std::string(arg)).c_str());
    ScriptStep step;
    std::string why;
    if (arg == "--listener") {
      auto parts = splitColons(*v);
      op::test::ListenerOptions listener;
      listener.name = std::string(parts[0]);
      if (parts.size() != 2 || listener.name.empty() ||
          !op::test::parseSecurityProtocol(parts[1], listener.protocol) ||
          listener.protocol == op::test::SecurityProtocol::Plaintext) {
        return usage("bad --listener (NAME:SSL|SASL_PLAINTEXT|SASL_SSL)");
      }
      options.listeners.push_back(listener);
    } else if (arg == "--sasl-user") {
      auto colon = v->find(':');
      if (colon == std::string_view::npos || colon == 0)
        return usage("bad --sasl-user (NAME:PASSWORD)");
      users.push_back({std::string(v->substr(0, colon)), std::string(v->substr(colon + 1))});
    } else if (!options.listeners.empty() && listenerFlag(arg, *v, options.listeners.back(), why)) {
      if (!why.empty()) return usage(why.c_str());
    } else if (arg == "--port") {
      if (!parseNumber(*v, port)) return usage("bad --port");
    } else if (arg == "--brokers") {
      if (!parseNumber(*v, options.brokers) || options.brokers < 1 || options.brokers > 64) {
        return usage("bad --brokers");
      }
    } else if (arg == "--topic") {
      auto parts = splitColons(*v);
      op::test::TopicSpec topic{std::string(parts[0]), 1};
      if (!op::test::isValidTopicName(parts[0]) || parts.size() > 2 ||
          (parts.size() == 2 &&
           (!parseNumber(parts[1], topic.partitions) || topic.partitions < 1))) {
        return usage("bad --topic (NAME:PARTITIONS; NAME of [a-zA-Z0-9._-], 249 bytes at most)");
      }
      options.topics.push_back(topic);
    } else if (arg == "--produce-error") {
      if (!errorStep(*v, op::test::kProduceKey, step)) return usage("bad --produce-error");
      steps.push_back(step);
    } else if (arg == "--metadata-error") {
      if (!errorStep(*v, op::test::kMetadataKey, step)) return usage("bad --metadata-error");
      steps.push_back(step);
    } else if (arg == "--produce-delay") {
      auto parts = splitColons(*v);
      int64_t ms = 0;
      if (parts.size() != 2 || !parseNumber(parts[0], ms) || !parseNumber(parts[1], step.count) ||
          ms < 0 || step.count < 1) {
        return usage("bad --produce-delay (MS:COUNT)");
      }
      step.apiKey = op::test::kProduceKey;
      step.delay = std::chrono::milliseconds(ms);
      steps.push_back(step);
    } else if (arg == "--produce-drop") {
      if (!parseNumber(*v, step.count) || step.count < 1) return usage("bad --produce-drop");
      step.apiKey = op::test::kProduceKey;
      step.fault = Fault::CloseInstead;
      steps.push_back(step);
    } else if (arg == "--advertise") {
      auto parts = splitColons(*v);
      op::test::ApiRange range;
      if (parts.size() != 3 || !parseNumber(parts[0], range.apiKey) ||
          !parseNumber(parts[1], range.minVersion) || !parseNumber(parts[2], range.maxVersion) ||
          range.minVersion < 0 || range.minVersion > range.maxVersion) {
        return usage("bad --advertise (KEY:MIN:MAX)");
      }
      options.advertisedVersions.push_back(range);
    } else {
      return usage(("unknown argument " + std::string(arg)).c_str());
    }
  }
  options.firstPort = port;
  for (auto& listener : options.listeners)
    listener.users = users;
  options.onAuthentication = [](const op::test::AuthenticationRecord& a) {
    std::string line = "sasl\t" + a.listener + "\t" + a.mechanism + "\t" + a.user + "\t" +
                       (a.succeeded ? "succeeded" : "failed") + "\t" +
                       (a.reauthentication ? "reauthentication" : "first") + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  options.onStored = [line = std::string()](const op::test::StoredMessageView& m) mutable {
    line.assign("stored\t");
    line.append(m.topic);
    line += '\t';
    line += std::to_string(m.partition);
    line += '\t';
    line += std::to_string(m.offset);
    line += '\t';
    line += std::to_string(m.timestampMs);
    line += '\t';
    appendOptionalHex(line, m.key);
    line += '\t';
    appendOptionalHex(line, m.value);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };
  options.onMalformed = [](std::string_view why) {
    std::string line = "malformed\t";
    line.append(why).append("\n");
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  };

  // Every thread inherits this mask; the main thread takes the signals with sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> listenerNames;
  for (const auto& listener : options.listeners)
    listenerNames.push_back(listener.name);
  std::string error;
  auto cluster = op::test::TestCluster::start(std::move(options), &error);
  if (!cluster) {
    std::fprintf(stderr, "test-broker: %s\n", error.c_str());
    return 1;
  }
  for (auto& step : steps)
    cluster->script(step);
  for (const auto& address : cluster->addresses())
    std::printf("listening %s\n", address.c_str());
  for (const auto& name : listenerNames) {
    for (size_t b = 0; b < cluster->size(); ++b)
      std::printf("listener %s %s\n", name.c_str(), cluster->broker(b).address(name).c_str());
  }
  std::fflush(stdout);

  int received = 0;
  sigwait(&signals, &received);
  cluster.reset();
  return 0;
}
