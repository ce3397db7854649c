#include "delivery-sim/invariants.h"

#include <algorithm>
#include <map>
#include <set>

namespace op::sim {
namespace {

using namespace std::chrono_literals;

constexpr int16_t kProduce = 0, kMetadata = 3;
constexpr Nanos kPassPause = 250ms;
constexpr int kPasses = 4;
constexpr Nanos kGuardWindow = 10s, kGuardOpenFor = 10s;
constexpr int kGuardThreshold = 3;
const std::string kBreakerOpen = "circuit breaker is open";

bool retriable(int16_t code) {
  switch (code) {
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 19:
    case 20:
      return true;
    default:
      return false;
  }
}

std::optional<Violation> violation(int n, std::string what) {
  return Violation{n, std::move(what)};
}

std::string at(const SendRecord& s) {
  return "send of " + s.value + " (" + formatNanos(s.beginAt) + " to " + formatNanos(s.endAt) + ")";
}

bool networkText(const std::string& text) {
  return text.starts_with("dial tcp") || text.starts_with("read tcp") ||
         text.starts_with("write tcp");
}

// Whether a metadata answer makes the producer's topic fetch go for another pass: the topic
// with code 3 or 5, or a partition with code 5.
bool anotherPass(const kafka::wire::MetadataResponse& a) {
  for (const auto& t : a.topics) {
    if (t.name != kTopic) continue;
    if (t.errorCode == 3 || t.errorCode == 5) return true;
    for (const auto& p : t.partitions)
      if (p.errorCode == 5) return true;
  }
  return false;
}

}  // namespace

void Checker::foldAnswers(size_t until) {
  if (storedLeader_.empty()) storedLeader_.assign(static_cast<size_t>(shape_.partitions), -1);
  for (; answersSeen_ < until; ++answersSeen_) {
    const Event& e = trace_.events[answersSeen_];
    if (e.kind != Event::Kind::Answer) continue;
    const RequestRecord& r = trace_.requests[static_cast<size_t>(e.request)];
    if (r.apiKey != kMetadata || !r.answer) continue;
    bool listed = false;
    for (const auto& t : r.answer->topics) {
      if (t.name != kTopic) continue;
      listed = true;
      knowsWritable_ = false;
      std::fill(storedLeader_.begin(), storedLeader_.end(), -1);
      if (t.errorCode != 0 && t.errorCode != 5) continue;
      for (const auto& p : t.partitions) {
        knowsWritable_ = knowsWritable_ || (p.leader >= 0 && p.errorCode != 5);
        if (p.partition >= 0 && static_cast<size_t>(p.partition) < storedLeader_.size())
          storedLeader_[static_cast<size_t>(p.partition)] = p.leader;
      }
    }
    // An answer for all topics that does not list it: the topic is forgotten.
    if (!listed && !r.topic) {
      knowsWritable_ = false;
      std::fill(storedLeader_.begin(), storedLeader_.end(), -1);
    }
  }
}

const char* Checker::pauseThenFetch(size_t from, size_t to) const {
  bool paused = false;
  for (size_t i = from; i < to; ++i) {
    const Event& e = trace_.events[i];
    if (e.kind == Event::Kind::Sleep && e.duration == shape_.settings.RetryBackoff) paused = true;
    if (paused && e.kind == Event::Kind::Request) {
      const RequestRecord& r = trace_.requests[static_cast<size_t>(e.request)];
      if (r.apiKey == kMetadata && r.topic == std::string(kTopic)) return nullptr;
    }
  }
  return paused ? "a metadata fetch of the topic after the backoff pause" : "the backoff pause";
}

bool Checker::topicFetch(const SendRecord& s, size_t& i) {
  bool ok = false;
  for (int pass = 1; pass <= kPasses; ++pass) {
    bool answered = false;
    bool again = false;
    for (; i < s.end; ++i) {
      const Event& e = trace_.events[i];
      if (e.kind == Event::Kind::Sleep) break;
      if (e.kind == Event::Kind::Request &&
          trace_.requests[static_cast<size_t>(e.request)].apiKey == kProduce)
        break;
      if (e.kind != Event::Kind::Answer) continue;
      const RequestRecord& r = trace_.requests[static_cast<size_t>(e.request)];
      if (r.apiKey != kMetadata || !r.answer) continue;
      answered = true;
      again = anotherPass(*r.answer);
      ok = true;
      for (const auto& t : r.answer->topics) {
        if (t.name == kTopic && t.errorCode != 0 && t.errorCode != 5) ok = false;
      }
      ++i;
      break;
    }
    if (answered && !again) return ok;
    if (pass == kPasses) return answered && ok;
    // The pause before the next pass.
    if (i < s.end && trace_.events[i].kind == Event::Kind::Sleep &&
        trace_.events[i].duration == kPassPause) {
      ++i;
    } else {
      return answered && ok;  // the fetch ended (the trace shows no further pass)
    }
  }
  return ok;
}

// Invariant 4, the topic's guard. Its lookup is made at the start of the send; it fetches the
// topic only when the producer knows no writable partition of it, and fails when that fetch
// fails or still finds none.
std::optional<Violation> Checker::guards(const SendRecord& s) {
  using State = Guard::State;
  foldAnswers(s.begin);
  if (guard_.state == State::Open && s.beginAt - guard_.openedAt >= kGuardOpenFor) {
    guard_.state = State::HalfOpen;
  }
  const bool quiet = s.end == s.begin + 1;  // nothing happened between begin and end
  if (guard_.state == State::Open) {
    if (s.error != kBreakerOpen || !quiet) {
      return violation(4, at(s) + ": the topic's guard opened at " + formatNanos(guard_.openedAt) +
                              " must refuse it for 10 s, but it was let through");
    }
    return std::nullopt;
  }
  const bool knew = knowsWritable_;
  if (s.error == kBreakerOpen && quiet && !knew) {
    return violation(4, at(s) + ": refused by a guard, but the topic's guard is " +
                            (guard_.state == State::HalfOpen ? "half-open" : "closed") +
                            " and no partition of it is known");
  }
  bool failed = false;
  if (!knew) {
    size_t i = s.begin + 1;
    const bool fetched = topicFetch(s, i);
    foldAnswers(i);
    failed = !fetched || !knowsWritable_;
  }
  if (!failed) {
    if (guard_.state == State::HalfOpen) guard_ = Guard{};
    return std::nullopt;
  }
  if (!s.error) {
    return violation(4, at(s) + ": the topic lookup failed, yet the send succeeded");
  }
  // The failure is counted when the send returns.
  if (guard_.state == State::HalfOpen) {
    guard_.state = State::Open;
    guard_.openedAt = s.endAt;
    guard_.failures = 0;
    return std::nullopt;
  }
  if (guard_.failures > 0 && s.endAt - guard_.lastFailure > kGuardWindow) guard_.failures = 0;
  ++guard_.failures;
  guard_.lastFailure = s.endAt;
  if (guard_.failures >= kGuardThreshold) {
    guard_.state = State::Open;
    guard_.openedAt = s.endAt;
    guard_.failures = 0;
  }
  return std::nullopt;
}

// The produce requests of send `s`: (event index, request), in the order they were written.
Checker::Produced Checker::producedBy(const SendRecord& s) const {
  Produced produced;
  for (size_t i = s.begin; i <= s.end; ++i) {
    const Event& e = trace_.events[i];
    if (e.kind != Event::Kind::Request) continue;
    const RequestRecord& r = trace_.requests[static_cast<size_t>(e.request)];
    if (r.apiKey == kProduce) produced.emplace_back(i, &r);
  }
  return produced;
}

// 1. A success is the answer read last, stored at exactly that place; a failure had no
// acknowledged answer.
std::optional<Violation> Checker::outcome(const SendRecord& s, const Produced& produced) const {
  for (size_t k = 0; k < produced.size(); ++k) {
    const RequestRecord& r = *produced[k].second;
    if (r.value != s.value) {
      return violation(1, at(s) + ": request #" + std::to_string(produced[k].first) +
                              " carried value '" + r.value + "'");
    }
    const bool acknowledged = r.delivered && r.answeredCode == 0 && r.storedOffset >= 0 &&
                              r.decision.fault != Fault::OmitPartition;
    const bool last = k + 1 == produced.size();
    if (acknowledged && !(last && !s.error)) {
      return violation(1, at(s) + ": the answer to its produce request at " +
                              formatNanos(r.writtenAt) + " acknowledged offset " +
                              std::to_string(r.storedOffset) + ", but the send " +
                              (s.error ? "failed with '" + *s.error + "'" : "went on"));
    }
  }
  if (!s.error) {
    if (produced.empty()) return violation(1, at(s) + ": succeeded without a produce request");
    const RequestRecord& r = *produced.back().second;
    if (!r.delivered || r.answeredCode != 0 || r.partition != s.partition ||
        r.storedOffset != s.offset) {
      return violation(1, at(s) + ": returned partition " + std::to_string(s.partition) +
                              " offset " + std::to_string(s.offset) +
                              ", but its last produce request went to partition " +
                              std::to_string(r.partition) + " and was stored at offset " +
                              std::to_string(r.storedOffset));
    }
  } else if (s.partition != -1 || s.offset != -1) {
    return violation(1, at(s) + ": a failure must return partition and offset -1");
  }
  return std::nullopt;
}

// 2. Re-sends: count, partition, and a backoff pause then a topic fetch before each.
std::optional<Violation> Checker::resends(const SendRecord& s, const Produced& produced) const {
  const auto& settings = shape_.settings;
  if (static_cast<int64_t>(produced.size()) > settings.RetryMax + 1) {
    return violation(2, at(s) + ": " + std::to_string(produced.size()) +
                            " produce requests with retry limit " +
                            std::to_string(settings.RetryMax));
  }
  for (size_t k = 1; k < produced.size(); ++k) {
    if (produced[k].second->partition != produced[0].second->partition) {
      return violation(2, at(s) + ": re-sent to partition " +
                              std::to_string(produced[k].second->partition) + ", first sent to " +
                              std::to_string(produced[0].second->partition));
    }
    if (const char* missing = pauseThenFetch(produced[k - 1].first + 1, produced[k].first)) {
      return violation(2, at(s) + ": re-send " + std::to_string(k) + " at " +
                              formatNanos(produced[k].second->writtenAt) + " came without " +
                              missing);
    }
  }
  return std::nullopt;
}

// 3. Retry limit 0: after a send failed on a retriable code or as a whole request, the broker is
// trusted by no partition that the producer would send to it: the next message of each such
// partition pauses and fetches first. "Would send to it": the partition's leader in use (kept
// after a success or a final code), or else the leader that the stored metadata names, when the
// send fails.
std::optional<Violation> Checker::trust(const SendRecord& s, const Produced& produced) {
  if (produced.empty()) return std::nullopt;
  const auto& settings = shape_.settings;
  const size_t first = produced.front().first;
  const RequestRecord& r = *produced.front().second;
  const auto p = static_cast<size_t>(r.partition);
  if (settings.RetryMax == 0 && p < owed_.size()) {
    if (std::find(owed_[p].begin(), owed_[p].end(), r.broker) != owed_[p].end()) {
      if (const char* missing = pauseThenFetch(s.begin, first)) {
        return violation(3, at(s) + ": partition " + std::to_string(p) +
                                " was produced to broker " + std::to_string(r.broker) +
                                " without " + missing +
                                " after that broker failed a send with retry limit 0");
      }
    }
    owed_[p].clear();
  }
  const RequestRecord& last = *produced.back().second;
  const bool keepsLeader = last.delivered && !retriable(last.answeredCode);
  if (static_cast<size_t>(last.partition) < inUse_.size()) {
    inUse_[static_cast<size_t>(last.partition)] = keepsLeader ? last.broker : -1;
  }
  if (settings.RetryMax == 0 && s.error && !keepsLeader) {
    foldAnswers(s.end);
    for (size_t q = 0; q < owed_.size(); ++q) {
      const int32_t wouldSendTo = inUse_[q] >= 0 ? inUse_[q] : storedLeader_[q];
      if (q == static_cast<size_t>(last.partition) || wouldSendTo == last.broker) {
        if (std::find(owed_[q].begin(), owed_[q].end(), last.broker) == owed_[q].end())
          owed_[q].push_back(last.broker);
        if (inUse_[q] == last.broker) inUse_[q] = -1;
      }
    }
  }
  return std::nullopt;
}

// 5. The time bound. With T the longest exchange of one request on a fresh connection,
//      T = dial + write + 2 reads (+ write + 2 reads for the ApiVersions exchange that follows
//          each new connection from protocol 2.4.0.0 on),
//    A = retry limit + 1 attempts, K = seed addresses + brokers the cluster can list (the
//    candidates of one metadata pass), and 1 + A lookups (the partition's, one per attempt),
//    each a fetch of 4 passes 250 ms apart:
//      bound = A x T + A x backoff + (1 + A) x (4 x K x T + 3 x 250 ms)
std::optional<Violation> Checker::timeBound(const SendRecord& s) const {
  const auto& settings = shape_.settings;
  const bool apiVersions = settings.Version.atLeast(kafka::kV2_4_0_0);
  const Nanos exchange = settings.WriteTimeout + 2 * settings.ReadTimeout;
  const Nanos t = settings.DialTimeout + exchange + (apiVersions ? exchange : Nanos::zero());
  const int64_t attempts = settings.RetryMax + 1;
  const int64_t candidates = shape_.brokers + (shape_.deadSeed ? 1 : 0) + shape_.brokers;
  const Nanos bound = attempts * t + attempts * settings.RetryBackoff +
                      (1 + attempts) * (kPasses * candidates * t + (kPasses - 1) * kPassPause);
  if (s.endAt - s.beginAt > bound) {
    return violation(5, at(s) + ": took " + formatNanos(s.endAt - s.beginAt) +
                            ", more than the bound " + formatNanos(bound));
  }
  return std::nullopt;
}

// 7. A network failure that the send reports is one it met itself.
std::optional<Violation> Checker::metNetworkFailure(const SendRecord& s) const {
  if (!s.error || !networkText(*s.error)) return std::nullopt;
  for (size_t i = s.begin; i <= s.end; ++i) {
    const Event& e = trace_.events[i];
    const bool failure = e.kind == Event::Kind::ReadFailed || e.kind == Event::Kind::WriteFailed ||
                         (e.kind == Event::Kind::Dial && e.conn < 0);
    if (failure && !e.text.empty() && s.error->find(e.text) != std::string::npos) {
      return std::nullopt;
    }
  }
  return violation(
      7, at(s) + ": failed with '" + *s.error + "', a network failure that this send did not meet");
}

std::optional<Violation> Checker::afterSend() {
  const SendRecord& s = trace_.sends.back();
  if (owed_.empty()) {
    owed_.resize(static_cast<size_t>(shape_.partitions));
    inUse_.assign(static_cast<size_t>(shape_.partitions), -1);
    storedLeader_.assign(static_cast<size_t>(shape_.partitions), -1);
  }
  const Produced produced = producedBy(s);
  if (auto v = outcome(s, produced)) return v;
  if (auto v = resends(s, produced)) return v;
  if (auto v = guards(s)) return v;  // 4. the topic's lookup guard
  if (auto v = trust(s, produced)) return v;
  if (auto v = timeBound(s)) return v;
  if (auto v = metNetworkFailure(s)) return v;
  return afterCall(s.begin, s.end);
}

std::optional<Violation> Checker::afterCall(size_t begin, size_t end) {
  std::set<int> failed;
  for (size_t i = begin; i <= end && i < trace_.events.size(); ++i) {
    const Event& e = trace_.events[i];
    if (e.kind == Event::Kind::ReadFailed || e.kind == Event::Kind::WriteFailed)
      failed.insert(e.conn);
    if (e.kind == Event::Kind::ConnClosed) failed.erase(e.conn);
    if (e.kind == Event::Kind::Request &&
        failed.contains(trace_.requests[static_cast<size_t>(e.request)].conn)) {
      return violation(7, "request #" + std::to_string(e.request) +
                              " was written on a connection whose read had failed");
    }
  }
  if (!failed.empty()) {
    return violation(7, "connection #" + std::to_string(*failed.begin()) + " failed at " +
                            formatNanos(trace_.events[begin].at) +
                            "+ and was still open when the call returned");
  }
  return std::nullopt;
}

std::optional<Violation> Checker::atClose(const std::vector<test::StoredMessage>& stored,
                                          size_t openConnections, size_t timers, size_t threads) {
  // 1. Successes are distinct, and every stored message is a success's or was stored by a
  // request whose answer the schedule broke.
  std::map<std::pair<int32_t, int64_t>, std::string> successes;
  for (const auto& s : trace_.sends) {
    if (s.error) continue;
    if (!successes.emplace(std::pair(s.partition, s.offset), s.value).second) {
      return violation(1, "two successes at partition " + std::to_string(s.partition) + " offset " +
                              std::to_string(s.offset));
    }
  }
  for (const auto& m : stored) {
    auto it = successes.find({m.partition, m.offset});
    if (it != successes.end()) {
      if (m.value != it->second) {
        return violation(1, "partition " + std::to_string(m.partition) + " offset " +
                                std::to_string(m.offset) + " holds '" + m.value.value_or("") +
                                "', the send that succeeded there sent '" + it->second + "'");
      }
      continue;
    }
    const RequestRecord* from = nullptr;
    for (const auto& r : trace_.requests) {
      if (r.apiKey == kProduce && r.partition == m.partition && r.storedOffset == m.offset)
        from = &r;
    }
    if (!from || !storesThenFaults(from->decision.fault) || m.value != from->value) {
      return violation(1, "partition " + std::to_string(m.partition) + " offset " +
                              std::to_string(m.offset) + " holds '" + m.value.value_or("") +
                              "', which no send delivered and no broken answer explains");
    }
  }
  for (const auto& [place, value] : successes) {
    bool held = false;
    for (const auto& m : stored)
      held = held || (m.partition == place.first && m.offset == place.second && m.value == value);
    if (!held) {
      return violation(1, "the success of " + value + " at partition " +
                              std::to_string(place.first) + " offset " +
                              std::to_string(place.second) + " is not in the store");
    }
  }
  // 6. Nothing left behind.
  if (openConnections != 0) {
    return violation(6, std::to_string(openConnections) + " connection(s) still open after close");
  }
  if (timers != 0) return violation(6, "the periodic refresh still registered after close");
  if (threads != 0) {
    return violation(6, std::to_string(threads) + " thread(s) of the producer still running");
  }
  return std::nullopt;
}

}  // namespace op::sim
