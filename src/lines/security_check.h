#pragma once
// The secured-connection part of order-lines --check, beside check.cc's other findings.
//
// checkSecurity, without a connection: what the producer's opening would refuse (the TLS
// context: CA file, client certificate and key, which must match and need no pass phrase, as
// a fatal finding with the producer's own line), the client certificate's expiry (a warning
// within 14 days, fatal once past), and warnings for verify = false, PLAIN over
// SASL_PLAINTEXT, a password file that group or others may read, and TLS or SASL settings that
// the chosen protocol passes over.
//
// reportSecuredSession, with --connect: one connection made exactly as the producer makes it
// (TLS handshake, ApiVersions where the version has it, SASL), reported as
//   "tls: TLSv1.3, cipher TLS_AES_256_GCM_SHA384"
//   "broker certificate: subject /CN=b1, issuer /CN=CA, expires in 364 days"
//   "sasl: SCRAM-SHA-512 accepted for user \"alice\""
// or, when it fails, the failure in one fatal line.

#include "app/run_settings.h"
#include "config/config.h"
#include "lines/check.h"

namespace op::lines {

void checkSecurity(const config& cfg, const kafka::SecuritySettings& security,
                   const VariableLookup& variables, CheckReport& report);

void reportSecuredSession(const runSettings& settings, CheckReport& report);

// The warning for a password given as a key of the file, in place of "matches no setting".
std::string passwordKeyWarning(std::string_view keyPath);

}  // namespace op::lines
