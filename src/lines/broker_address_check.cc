#include "lines/broker_address_check.h"

#include "config/toml/quote.h"
#include "kafka/socket.h"

namespace op::lines {

std::optional<std::string> brokerAddressProblem(std::string_view address) {
  if (address.empty()) return "is empty";
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  if (kBlanks.contains(address.front()) || kBlanks.contains(address.back()))
    return "has blanks around it";
  auto split = kafka::net::splitHostPort(address);
  if (split && split->port != 0) return std::nullopt;
  // The splitter's failures end in its reason, after "address X: " (kafka/socket.h).
  std::string reason = split ? "invalid port" : split.error().text;
  if (auto at = reason.rfind(": "); at != std::string::npos) reason.erase(0, at + 2);
  if (reason == "missing port in address") return "has no port (host:port)";
  if (reason == "invalid port") {
    // The port is what follows the last colon, in both the host:port and the [v6]:port form.
    std::string_view port = address.substr(address.rfind(':') + 1);
    if (port.empty()) return "has no port (host:port)";
    return "has port " + toml::quoteEscapingUnprintable(port) + ", not a number from 1 to 65535";
  }
  return "cannot be split into host and port (" + reason + ")";
}

}  // namespace op::lines
