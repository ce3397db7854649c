/*
 * Adds findings to a CheckReport in two stages. checkSecurity works from the settings, the
 * environment lookup and local files: it first names settings that the protocol passes over, then
 * runs the TLS and SASL checks, each only when the protocol uses that layer. reportSecuredSession
 * goes on the network, tries the brokers in turn until one opens, and describes that session. Both
 * add findings through warn and fatal, which set the flag that goes with the text, while plain
 * facts about the session go to the separate report list.
 */
#include "lines/security_check.h"

#include <sys/stat.h>

#include "app/fatal_texts.h"
#include "kafka/broker.h"
#include "kafka/sasl_client.h"
#include "kafka/tls_transport.h"
#include "lines/connect.h"

namespace op::lines {
namespace {

using kafka::SaslMechanism;
using kafka::SecuritySettings;

// Inclusive: a certificate with 14 days left is warned about, one with 15 is not. The client
// certificate and the brokers' certificates share this limit.
constexpr int kExpiryWarningDays = 14;

// The prefix tells a warning from a fatal finding in the list they share. The two flags are
// independent, so one report can carry both.
void warn(CheckReport& report, std::string text) {
  report.findings.push_back("warning: " + std::move(text));
  report.warned = true;
}
void fatal(CheckReport& report, std::string text) {
  report.findings.push_back(std::move(text));
  report.fatal = true;
}

std::string quoted(std::string_view text) {
  return kafka::quoteServerText(text);
}

// Settings of a table that the protocol does not use: their names, file keys and variables.
std::vector<std::string> givenTlsSettings(const config& cfg, const VariableLookup& variables) {
  const TlsSection& t = cfg.Kafka.Tls;
  std::vector<std::string> given;
  // The key and the variable are looked at separately, so a setting given both ways is listed
  // twice, as kafka.tls.ca_file and KAFKA_TLS_CA_FILE. A variable that is set but empty counts as
  // not given.
  auto add = [&](const std::string& value, const char* key, const char* variable) {
    if (!value.empty()) given.push_back(key);
    if (auto v = variables(variable); v && !v->empty()) given.push_back(variable);
  };
  add(t.CaFile, "kafka.tls.ca_file", "KAFKA_TLS_CA_FILE");
  add(t.CertFile, "kafka.tls.cert_file", "KAFKA_TLS_CERT_FILE");
  add(t.KeyFile, "kafka.tls.key_file", "KAFKA_TLS_KEY_FILE");
  add(t.ServerName, "kafka.tls.server_name", "KAFKA_TLS_SERVER_NAME");
  if (t.Verify) given.push_back("kafka.tls.verify");
  return given;
}

std::vector<std::string> givenSaslSettings(const config& cfg, const VariableLookup& variables) {
  const SaslSection& s = cfg.Kafka.Sasl;
  std::vector<std::string> given;
  auto add = [&](const std::string& value, const char* key, const char* variable) {
    if (key != nullptr && !value.empty()) given.push_back(key);
    if (auto v = variables(variable); v && !v->empty()) given.push_back(variable);
  };
  add(s.Mechanism, "kafka.sasl.mechanism", "KAFKA_SASL_MECHANISM");
  add(s.Username, "kafka.sasl.username", "KAFKA_SASL_USERNAME");
  add(s.PasswordFile, "kafka.sasl.password_file", "KAFKA_SASL_PASSWORD_FILE");
  // The password is listed by its variable alone: the null key makes add skip the file half. Only
  // the variable's name reaches the report, not its value.
  add("", nullptr, "KAFKA_SASL_PASSWORD");
  return given;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names)
    out += (out.empty() ? "" : ", ") + n;
  return out;
}

// Goes on after the verify warning but stops when the context cannot be made, so a certificate
// file that fails to load gives one fatal line and not a second one from the expiry test.
void checkTls(const SecuritySettings& security, CheckReport& report) {
  const kafka::TlsSettings& tls = security.tls;
  if (!tls.verify) {
    warn(report,
         "kafka.tls.verify = false: the brokers' certificates are not verified, so "
         "anyone on the network path can read and change the traffic");
  }
  // What opening loads: the CA file, the client certificate and key.
  if (auto context = kafka::makeTlsContext(tls); !context) {
    fatal(report, std::string(kOpenFailedText) + context.error().text);
    return;
  }
  // Without a client certificate there is no expiry to read here. A broker's certificate is seen
  // only in a session, so its expiry is left to reportSecuredSession.
  if (tls.certFile.empty()) return;
  // A negative count means expired, and is tested first because it would also pass the 14-day
  // test: -3 gives "expired 3 day(s) ago" as a fatal finding, 0 to 14 a warning, 15 or more
  // nothing.
  auto days = kafka::certificateDaysLeft(tls.certFile);
  if (!days) {
    fatal(report, std::string(kOpenFailedText) + days.error().text);
  } else if (*days < 0) {
    fatal(report, "the client certificate " + tls.certFile + " expired " + std::to_string(-*days) +
                      " day(s) ago: the brokers refuse it");
  } else if (*days <= kExpiryWarningDays) {
    warn(report, "the client certificate " + tls.certFile + " expires in " + std::to_string(*days) +
                     " day(s)");
  }
}

void checkSasl(const config& cfg, const SecuritySettings& security, const VariableLookup& variables,
               CheckReport& report) {
  if (security.protocol == kafka::SecurityProtocol::SaslPlaintext &&
      security.sasl.mechanism == SaslMechanism::Plain) {
    warn(report,
         "SASL_PLAINTEXT with PLAIN: the password crosses the network in the clear; use "
         "SASL_SSL, or a SCRAM mechanism");
  }
  // The password file in use: the variable's, else the key's; not when the password variable
  // is set, which wins over both.
  if (auto password = variables("KAFKA_SASL_PASSWORD"); password && !password->empty()) return;
  // The variable replaces the file key only when it is non-empty; an empty
  // KAFKA_SASL_PASSWORD_FILE leaves kafka.sasl.password_file in force.
  std::string file = cfg.Kafka.Sasl.PasswordFile;
  if (auto v = variables("KAFKA_SASL_PASSWORD_FILE"); v && !v->empty()) file = *v;
  struct stat st {};
  // No file named, or one that stat cannot reach, gives no finding here: this step judges
  // permissions alone.
  if (file.empty() || ::stat(file.c_str(), &st) != 0) return;
  // Only the read bits of group and others count: 0600 gives no warning, 0640 is reported as
  // readable by its group, and 0644 as readable by others, which is the wording used when both
  // bits are set.
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    char mode[8];
    // The mask drops the file type bits, so a regular file shows as 0640 and not 100640. Four
    // octal digits and the terminator fit in the buffer.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    warn(report, "the password file " + file + " is readable by " +
                     ((st.st_mode & S_IROTH) ? "others" : "its group") + " (mode " + mode +
                     "); make it readable by its owner alone: chmod 600 " + file);
  }
}

}  // namespace

// Returns the bare text, without the "warning: " prefix and without touching a report; both are
// left to the caller.
std::string passwordKeyWarning(std::string_view keyPath) {
  // Built in place: GCC 12 at -O3 warns falsely (-Wrestrict) on a literal added in front of a
  // temporary string.
  std::string text(1, '"');
  text.append(keyPath);
  return text +
         "\": the password is never read from the file (a file is copied, committed and left "
         "readable); put it in KAFKA_SASL_PASSWORD, or in a file of its own named by "
         "kafka.sasl.password_file or KAFKA_SASL_PASSWORD_FILE";
}

// The resolved security settings decide which checks run, while cfg and the variables show what
// was actually given, which is needed to name a setting that the protocol ignores. With SASL_SSL
// both checks run, TLS first.
void checkSecurity(const config& cfg, const SecuritySettings& security,
                   const VariableLookup& variables, CheckReport& report) {
  const std::string protocol(kafka::protocolName(security.protocol));
  if (!security.tlsInUse()) {
    if (auto given = givenTlsSettings(cfg, variables); !given.empty()) {
      warn(report, joined(given) + (given.size() == 1 ? " is" : " are") +
                       " passed over: the security protocol " + protocol + " does not use TLS");
    }
  }
  if (!security.saslInUse()) {
    if (auto given = givenSaslSettings(cfg, variables); !given.empty()) {
      warn(report, joined(given) + (given.size() == 1 ? " is" : " are") +
                       " passed over: the security protocol " + protocol + " does not use SASL");
    }
  }
  if (security.tlsInUse()) checkTls(security, report);
  if (security.saslInUse()) checkSasl(cfg, security, variables, report);
}

void reportSecuredSession(const runSettings& settings, CheckReport& report) {
  const SecuritySettings& security = settings.security;
  std::shared_ptr<const kafka::TlsContext> tls;
  if (security.tlsInUse()) {
    auto made = kafka::makeTlsContext(security.tls);
    if (!made) return;  // already reported by the opening
    tls = std::move(*made);
  }
  const kafka::producerSettings producer = producerSettingsFor(settings);
  Clock& clock = systemClock();
  auto sockets = kafka::socketTransport(clock, producer.ReadTimeout);
  // The TLS transport is built on a reference to the socket transport, and the options carry raw
  // pointers to the transport and the clock. All of them must outlive each broker made in the
  // loop, so they are declared before it.
  auto secured = tls ? kafka::tlsTransport(*sockets, tls) : nullptr;
  kafka::BrokerOptions options{.version = settings.version,
                               .clientId = producer.ClientID,
                               .dialTimeout = producer.DialTimeout,
                               .readTimeout = producer.ReadTimeout,
                               .writeTimeout = producer.WriteTimeout,
                               .apiVersionsRequest = true,
                               .clock = &clock,
                               .transport = secured ? secured.get() : sockets.get(),
                               .sasl = security.saslInUse()
                                           ? std::make_shared<kafka::SaslSettings>(security.sasl)
                                           : nullptr};
  // Used only when no broker opens: two failures then give one fatal line, their texts joined by
  // "; ".
  std::string failures;
  for (const std::string& address : settings.brokers) {
    kafka::Broker broker(-1, address, options);
    auto opened = broker.open();
    if (!opened) {
      failures += (failures.empty() ? "" : "; ") + opened.error().text;
      continue;
    }
    if (broker.connection() != nullptr) {
      if (auto info = kafka::tlsSessionInfo(*broker.connection())) {
        report.report.push_back("tls: " + address + ": " + info->version + ", cipher " +
                                info->cipher);
        std::string line =
            "broker certificate: subject " + info->subject + ", issuer " + info->issuer;
        if (info->daysLeft) line += ", expires in " + std::to_string(*info->daysLeft) + " day(s)";
        report.report.push_back(std::move(line));
        if (info->daysLeft && *info->daysLeft <= kExpiryWarningDays) {
          warn(report, "the certificate of " + address + " expires in " +
                           std::to_string(*info->daysLeft) + " day(s)");
        }
      }
    }
    if (const auto& sasl = broker.saslOutcome()) {
      std::string line = "sasl: " + std::string(kafka::mechanismName(sasl->mechanism)) +
                         " accepted for user " + quoted(security.sasl.user);
      // A lifetime of 0 sets no limit in Kafka's protocol, so the line then ends after the user.
      if (sasl->sessionLifetimeMs > 0)
        line += ", session lifetime " + std::to_string(sasl->sessionLifetimeMs) + " ms";
      report.report.push_back(std::move(line));
    }
    // The ApiVersions list for the Kafka 4 warning, on this authenticated connection (v0 needs
    // 0.10.0.0, below which SASL is refused anyway).
    if (settings.version.atLeast(kafka::kV0_10_0_0)) {
      // No answer adds no finding: the session itself has already been reported.
      if (auto answer = broker.apiVersions(0))
        checkApiVersionsAnswer(address, *answer, settings, report);
    }
    // One session is enough: later brokers are not tried, and failures collected from earlier ones
    // are dropped.
    broker.close();
    return;
  }
  fatal(report, std::string(kOpenFailedText) + failures);
}

}  // namespace op::lines
