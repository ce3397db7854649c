#pragma once
// A secured listener as every broker of a cluster serves it: its options, its TLS context
// and its users' SCRAM credentials, made once at start. Immutable afterwards, so thread-safe.

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "test-broker/listener_options.h"
#include "test-broker/scram_server.h"
#include "test-broker/server_stream.h"

namespace op::test {

class Listener {
 public:
  // Null with `error` set when the TLS files do not load or an option is invalid.
  static std::shared_ptr<const Listener> create(const ListenerOptions& options, std::string& error);

  const ListenerOptions& options() const { return options_; }
  const TlsContext* tls() const { return tls_.get(); }
  bool enables(std::string_view mechanism) const;
  // Null for an unknown user.
  const ScramCredential* scramCredential(ScramHash hash, std::string_view user) const;
  bool passwordMatches(std::string_view user, std::string_view password) const;

 private:
  explicit Listener(ListenerOptions options) : options_(std::move(options)) {}
  ListenerOptions options_;
  std::unique_ptr<TlsContext> tls_;
  std::map<std::string, ScramCredential, std::less<>> sha256_, sha512_;
};

}  // namespace op::test
