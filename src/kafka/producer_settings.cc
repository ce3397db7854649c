#include "kafka/producer_settings.h"

namespace op::kafka {
namespace {

// Client identifiers are short ASCII names: letters, digits, '.', '_' and '-'. The request
// header carries the identifier with a 16-bit length, which bounds it.
bool validClientId(const std::string& id) {
  if (id.empty() || id.size() > 0x7fff) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

Result<void> producerSettings::validate() const {
  auto refuse = [](const char* what) { return std::unexpected(invalidConfig(what)); };

  // A synchronous producer needs both reports: the outcome of every message comes back.
  if (!ReturnErrors)
    return refuse("Producer.Return.Errors must be true to be used in a SyncProducer");
  if (!ReturnSuccesses) {
    return refuse("Producer.Return.Successes must be true to be used in a SyncProducer");
  }

  // Network.
  if (MaxOpenRequests <= 0) return refuse("Net.MaxOpenRequests must be > 0");
  if (DialTimeout <= 0ns) return refuse("Net.DialTimeout must be > 0");
  if (ReadTimeout <= 0ns) return refuse("Net.ReadTimeout must be > 0");
  if (WriteTimeout <= 0ns) return refuse("Net.WriteTimeout must be > 0");
  if (KeepAlive < 0ns) return refuse("Net.KeepAlive must be >= 0");

  // Metadata.
  if (MetadataRetryMax < 0) return refuse("Metadata.Retry.Max must be >= 0");
  if (MetadataRetryBackoff < 0ns) return refuse("Metadata.Retry.Backoff must be >= 0");
  if (MetadataRefreshFrequency < 0ns) return refuse("Metadata.RefreshFrequency must be >= 0");

  // Producer.
  if (MaxMessageBytes <= 0) return refuse("Producer.MaxMessageBytes must be > 0");
  // acks 0 gets no answer at all, which a synchronous producer could never report.
  if (RequiredAcks != 1 && RequiredAcks != -1) {
    return refuse("Producer.RequiredAcks must be 1 or -1");
  }
  if (ProduceTimeout <= 0ms) return refuse("Producer.Timeout must be > 0");
  if (RetryMax < 0) return refuse("Producer.Retry.Max must be >= 0");
  if (RetryBackoff < 0ns) return refuse("Producer.Retry.Backoff must be >= 0");

  if (!validClientId(ClientID)) return refuse("ClientID is invalid");
  return {};
}

}  // namespace op::kafka
