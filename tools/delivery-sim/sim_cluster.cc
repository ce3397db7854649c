/*
 * Plays the network and the brokers for the producer, on its own thread and without real waiting.
 * dial() hands out a SimConnection; writeAll() gathers bytes and passes each complete frame to
 * serve(), which may change the cluster, records the request with its drawn decision, has the
 * broker's handler answer it and queues the answer as timed chunks. readSome() later hands the
 * chunks out and moves the clock to their time, or to the deadline or the close if that comes
 * first. Connections and cluster share the trace, the clock and the open_ list, so a connection
 * must be destroyed before its cluster.
 */
#include "delivery-sim/sim_cluster.h"

#include <algorithm>
#include <cstdlib>

#include "kafka/wire/messages.h"
#include "kafka/wire/reader.h"
#include "test-broker/record_parser.h"

namespace op::sim {
namespace {

constexpr int16_t kProduce = 0, kMetadata = 3;
constexpr uint16_t kFirstPort = 9091;

Error networkFailure(std::string text) {
  return kafka::networkError(std::move(text));
}

Nanos sinceStart(kafka::Deadline t) {
  return t - SimClock::kStart;
}

}  // namespace

// One connection: the bytes of the answers with the simulated time at which each piece
// becomes readable, and the time at which the broker closes its end.
class SimConnection final : public kafka::Connection {
 public:
  SimConnection(SimCluster& cluster, int id, int32_t broker)
      : cluster_(cluster), id_(id), broker_(broker), remote_(SimCluster::address(broker)) {
    // Listed so that a retiring broker can find and drop its connections, and so that one left
    // over at the end is noticed.
    cluster_.open_.push_back(this);
  }
  ~SimConnection() override {
    std::erase(cluster_.open_, this);
    cluster_.trace_.add(Event::Kind::ConnClosed).conn = id_;
  }

  // Takes all bytes at once; no time passes and the deadline plays no part. Success means only
  // that the bytes were accepted: the broker may close or retire while serving them, which the
  // producer learns from its next read. Once the broker's end is closed, the next write fails.
  Result<void> writeAll(std::span<const uint8_t> data, kafka::Deadline) override {
    if (eofAt_ && *eofAt_ <= cluster_.trace_.now) {
      return std::unexpected(
          failed(Event::Kind::WriteFailed, "write tcp " + remote_ + ": broken pipe"));
    }
    inbound_.insert(inbound_.end(), data.begin(), data.end());
    // Whole frames are served as they complete; the producer writes one request at a time.
    while (inbound_.size() >= 4 && !eofAt_) {
      // The size prefix is big-endian and does not count its own 4 bytes: 00 00 00 1e announces 30
      // bytes, so the frame is complete at 34. A partial frame stays in inbound_ for the next
      // write.
      const uint32_t size = (uint32_t{inbound_[0]} << 24) | (uint32_t{inbound_[1]} << 16) |
                            (uint32_t{inbound_[2]} << 8) | uint32_t{inbound_[3]};
      if (inbound_.size() < 4 + size) break;
      std::vector<uint8_t> frame(inbound_.begin() + 4, inbound_.begin() + 4 + size);
      inbound_.erase(inbound_.begin(), inbound_.begin() + 4 + size);
      cluster_.serve(*this, frame);
    }
    return {};
  }

  // Returns bytes of at most one chunk per call, so a caller that needs more must read again. A
  // chunk that is already due costs no time; a later one moves the clock to its arrival.
  Result<size_t> readSome(std::span<uint8_t> into, kafka::Deadline deadline, bool) override {
    Trace& trace = cluster_.trace_;
    // The unlimited deadline is tested before the conversion, because subtracting kStart from it
    // would give a value that no longer equals Nanos::max().
    const Nanos limit = deadline == kafka::Deadline::max() ? Nanos::max() : sinceStart(deadline);
    if (limit == Nanos::max()) std::abort();  // every read has a deadline here
    if (!chunks_.empty()) {
      Chunk& c = chunks_.front();
      // A close at the same instant as the chunk does not cut it off, as the comparison is strict.
      // Truncated answers need this: the half answer is read first, then EOF. A chunk due after
      // the limit stays queued behind the timeout.
      if (c.at > limit || (eofAt_ && *eofAt_ < c.at)) return timeoutOrEof(limit);
      cluster_.clock_.advanceTo(SimClock::kStart + c.at);
      // Reading 4 bytes of a 60-byte chunk moves pos to 4 and leaves 56 for later reads; the chunk
      // is removed once pos reaches 60.
      const size_t n = std::min(into.size(), c.bytes.size() - c.pos);
      std::copy_n(c.bytes.begin() + static_cast<std::ptrdiff_t>(c.pos), n, into.begin());
      c.pos += n;
      if (c.pos == c.bytes.size()) {
        // The last byte of a whole answer was read. Only now does a metadata answer move from sent
        // to answer, so that answer holds what the producer saw and not merely what the broker
        // sent.
        if (c.completes >= 0) {
          RequestRecord& r = trace.requests[static_cast<size_t>(c.completes)];
          r.delivered = true;
          r.deliveredAt = trace.now;
          if (r.apiKey == kMetadata) r.answer = std::move(r.sent);
          trace.add(Event::Kind::Answer).request = c.completes;
        }
        chunks_.pop_front();
      }
      return n;
    }
    return timeoutOrEof(limit);
  }

  // Adds answer bytes readable from `at`; `completes`: the request whose answer they end (-1:
  // none, the answer is broken).
  void answer(Nanos at, std::vector<uint8_t> bytes, int completes) {
    // Chunks must be added in order of time, since readSome() looks only at the front one.
    chunks_.push_back(Chunk{at, std::move(bytes), 0, completes});
  }
  void closeAt(Nanos at) {
    // The earliest close wins; a later call cannot put it off.
    if (!eofAt_ || *eofAt_ > at) eofAt_ = at;
  }
  // The broker left: nothing more arrives.
  void drop(Nanos at) {
    // Answers sent but not yet read are lost with the broker, and their requests stay undelivered
    // in the trace.
    chunks_.clear();
    closeAt(at);
  }

  int id() const { return id_; }
  int32_t broker() const { return broker_; }

 private:
  struct Chunk {
    Nanos at;
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    int completes = -1;
  };

  // Ends a read that gets no bytes. A close at or before the limit gives EOF at the time of the
  // close; otherwise the read uses up all the time to its limit. A close that already lies in the
  // past costs nothing, because advanceTo() never moves back.
  Result<size_t> timeoutOrEof(Nanos limit) {
    if (eofAt_ && *eofAt_ <= limit) {
      cluster_.clock_.advanceTo(SimClock::kStart + *eofAt_);
      return std::unexpected(failed(Event::Kind::ReadFailed, "read tcp " + remote_ + ": EOF"));
    }
    cluster_.clock_.advanceTo(SimClock::kStart + limit);
    return std::unexpected(
        failed(Event::Kind::ReadFailed, "read tcp " + remote_ + ": i/o timeout"));
  }
  // Read and write failures both pass through here, so each leaves an event with the connection's
  // id, by which the checks can tell whether that connection was closed afterwards.
  Error failed(Event::Kind kind, std::string text) {
    Event& e = cluster_.trace_.add(kind);
    e.conn = id_;
    e.text = text;
    return networkFailure(std::move(text));
  }

  SimCluster& cluster_;
  const int id_;
  const int32_t broker_;
  const std::string remote_;
  std::vector<uint8_t> inbound_;
  std::deque<Chunk> chunks_;
  // Empty while the broker's end is open; once set it is never cleared, so a connection stays dead
  // even if its broker returns.
  std::optional<Nanos> eofAt_;
};

SimCluster::SimCluster(const Shape& shape, Draws& draws, Trace& trace, SimClock& clock)
    : shape_(shape),
      draws_(draws),
      trace_(trace),
      clock_(clock),
      state_(test::ClusterOptions{
          .brokers = shape.brokers,
          .topics = {},
          .recordRequests = false,
          // Every stored message marks the request that stored it.
          .onStored =
              [this](const test::StoredMessageView& m) {
                // serving_ is the index of the request being handled, -1 outside of serve()'s call
                // of the handler. It is an index because references into trace_.requests do not
                // survive its growth.
                if (serving_ >= 0)
                  trace_.requests[static_cast<size_t>(serving_)].storedOffset = m.offset;
              },
          .advertisedVersions = {}}) {
  for (int32_t b = 1; b <= shape.brokers; ++b) {
    // Broker ids start at 1 and the vectors at 0: broker 1 has port 9091 at index 0, broker 3 port
    // 9093 at index 2. address() uses the same formula, so dial() recognises the ports kept here.
    state_.brokerPorts.push_back(static_cast<uint16_t>(kFirstPort + b - 1));
    handlers_.push_back(std::make_unique<test::RequestHandler>(state_, b));
  }
  state_.topics[kTopic] = state_.makeTopic(shape.partitions);
}

SimCluster::~SimCluster() {
  // The producer is gone before its transport; a connection left over is a harness error.
  if (!open_.empty()) std::abort();
}

std::string SimCluster::address(int32_t id) {
  return "127.0.0.1:" + std::to_string(kFirstPort + id - 1);
}

std::vector<test::StoredMessage> SimCluster::stored() const {
  std::lock_guard lock(state_.mu);
  return state_.messages;
}

// In ascending order, and never empty: a run starts with at least one broker and maybeChange()
// does not retire the last one. The draws over the live brokers depend on that.
std::vector<int32_t> SimCluster::liveBrokers() const {
  std::vector<int32_t> out;
  for (int32_t b = 1; b <= shape_.brokers; ++b) {
    if (live(b)) out.push_back(b);
  }
  return out;
}

Result<std::unique_ptr<kafka::Connection>> SimCluster::dial(std::string_view address,
                                                            kafka::Deadline) {
  // An address that belongs to no live broker is refused, whether its broker has retired or never
  // existed. Neither outcome takes simulated time.
  int32_t broker = -1;
  for (int32_t b = 1; b <= shape_.brokers; ++b) {
    if (live(b) && address == SimCluster::address(b)) broker = b;
  }
  Event& e = trace_.add(Event::Kind::Dial);
  if (broker < 0) {
    e.text = "dial tcp " + std::string(address) + ": connect: connection refused";
    return std::unexpected(networkFailure(e.text));
  }
  e.broker = broker;
  e.conn = nextConn_++;
  return std::make_unique<SimConnection>(*this, e.conn, broker);
}

void SimCluster::change(std::string text) {
  trace_.add(Event::Kind::Change).text = std::move(text);
}

// Called once per request, before it is recorded. The partition is drawn before the kind of
// change, even for kinds that do not use it. A drawn change that cannot apply returns without an
// event, so changes are rarer than changePercent says.
void SimCluster::maybeChange() {
  if (!draws_.chance(shape_.changePercent)) return;
  auto& partitions = state_.topics[kTopic].partitions;
  const auto live = liveBrokers();
  const auto p = static_cast<size_t>(draws_.below(partitions.size()));
  const std::string name = "partition " + std::to_string(p);
  switch (draws_.below(4)) {
    case 0: {  // the leader moves to another live broker, or a leaderless partition gets one
      const int32_t to = live[draws_.below(live.size())];
      if (to == partitions[p].leader) return;
      partitions[p].leader = to;
      change(name + " now led by broker " + std::to_string(to));
      return;
    }
    case 1:
      if (partitions[p].leader < 0) return;
      partitions[p].leader = -1;
      change(name + " lost its leader");
      return;
    case 2: {  // a broker retires (one stays); its partitions move or lose their leader
      if (live.size() < 2) return;
      const int32_t gone = live[draws_.below(live.size())];
      // Port 0 marks the broker as retired until the default case below restores its port.
      state_.brokerPorts[static_cast<size_t>(gone - 1)] = 0;
      std::vector<int32_t> rest;
      std::copy_if(live.begin(), live.end(), std::back_inserter(rest),
                   [&](int32_t b) { return b != gone; });
      for (auto& part : partitions) {
        // With brokers 1 to 3 live and 2 leaving, each partition it led goes to 1 or 3 with a
        // chance of 75%, else it has no leader (-1).
        if (part.leader == gone)
          part.leader = draws_.chance(75) ? rest[draws_.below(rest.size())] : -1;
      }
      // This may include the connection whose request is being served, so serve() checks its
      // broker again afterwards. drop() does not alter open_, so the loop can walk it.
      for (SimConnection* c : open_) {
        if (c->broker() == gone) c->drop(trace_.now);
      }
      change("broker " + std::to_string(gone) + " retired");
      return;
    }
    default: {  // a retired broker returns
      for (int32_t b = 1; b <= shape_.brokers; ++b) {
        // The local vector named live hides the method, hence this->. The lowest retired id
        // returns; it leads nothing until a later change gives it a partition.
        if (!this->live(b)) {
          state_.brokerPorts[static_cast<size_t>(b - 1)] =
              static_cast<uint16_t>(kFirstPort + b - 1);
          change("broker " + std::to_string(b) + " returned");
          return;
        }
      }
    }
  }
}

// The request as the trace keeps it: who sent it, when, what the schedule decided for it, and
// the topic (metadata) or partition and value (produce) it names. `body` starts after the
// request header.
RequestRecord SimCluster::recordOf(const SimConnection& conn, int16_t apiKey, int16_t apiVersion,
                                   kafka::wire::Reader body) {
  RequestRecord rec;
  rec.conn = conn.id();
  rec.broker = conn.broker();
  rec.apiKey = apiKey;
  rec.apiVersion = apiVersion;
  rec.writtenAt = trace_.now;
  rec.send = trace_.currentSend;
  rec.decision = drawDecision(draws_, apiKey, shape_);
  if (apiKey == kMetadata) {
    // A request that names no topic leaves rec.topic empty; of several topics only the first is
    // kept.
    const int32_t count = body.arrayCount(2, apiVersion >= 1);
    if (count > 0) rec.topic = std::string(body.string());
  } else if (apiKey == kProduce) {
    // The fields before the partition are read only to get past them, in wire order; the
    // transactional id exists from version 3 on. Only the first partition of the first topic is
    // recorded.
    if (apiVersion >= 3) (void)body.nullableString();
    (void)body.int16();
    (void)body.int32();
    (void)body.arrayCount(6);
    (void)body.string();
    (void)body.arrayCount(8);
    rec.partition = body.int32();
    auto records = body.nullableBytes();
    test::ParsedRecords parsed;
    if (records) {
      // The record format follows from the request version: 0 and 1 use format 0, 2 uses format 1,
      // and 3 or later format 2. Unless exactly one record with a value is parsed, rec.value stays
      // empty.
      test::parseRecords(*records, apiVersion <= 1 ? 0 : (apiVersion == 2 ? 1 : 2), parsed);
    }
    if (parsed.ok && parsed.records.size() == 1 && parsed.records[0].value) {
      const auto& v = *parsed.records[0].value;
      rec.value.assign(reinterpret_cast<const char*>(v.data()), v.size());
    }
  }
  return rec;
}

// The decision as the one script step of the shared handler for the next request.
void SimCluster::scriptDecision(int16_t apiKey, const Decision& d) {
  std::lock_guard lock(state_.mu);
  // A step left from an earlier request must not hit this one. A step is pushed even without a
  // fault; delays, splits and damaged frames also get a plain step, as deliverAnswer() applies
  // them to the finished answer.
  state_.script.clear();
  test::ScriptStep step;
  step.apiKey = apiKey;
  if (d.fault == Fault::Code) {
    step.errorCode = d.code;
    if (d.partition >= 0) step.partition = d.partition;
  }
  switch (d.fault) {
    case Fault::CloseBefore:
      step.fault = test::Fault::CloseInstead;
      break;
    case Fault::CloseAfter:
      step.fault = test::Fault::CloseAfterApplying;
      break;
    case Fault::OmitPartition:
      step.fault = test::Fault::OmitPartition;
      break;
    default:
      break;
  }
  state_.script.push_back(step);
}

// The handler's answer to request `index` as the connection delivers it under decision `d`: on
// time, late, in two parts, with a wrong correlation id, cut short, or as an oversized frame.
void SimCluster::deliverAnswer(SimConnection& conn, const Decision& d, int index,
                               int32_t correlationId) {
  const Nanos now = trace_.now;
  // A copy, since response_ is the buffer the handler writes each answer into. It begins with the
  // 4-byte size and the 4-byte correlation id.
  std::vector<uint8_t> bytes = response_;
  const size_t half = bytes.size() / 2;
  switch (d.fault) {
    case Fault::DelayWithin:
    case Fault::DelayPast:
      conn.answer(now + d.delay, std::move(bytes), index);
      break;
    case Fault::SplitWithin:
    case Fault::SplitLate:
      // Only the second part carries the request's index, so the answer counts as delivered when
      // its last byte is read. An answer of 61 bytes is split into 30 now and 31 after the delay.
      conn.answer(
          now,
          std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half)),
          -1);
      conn.answer(
          now + d.delay,
          std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end()),
          index);
      break;
    case Fault::WrongCorrelation: {
      // Unsigned, so that adding 1 to the largest id wraps without undefined behaviour. The id
      // sits big-endian in bytes 4 to 7: 7 becomes 00 00 00 08.
      const auto wrong = static_cast<uint32_t>(correlationId) + 1;
      for (int i = 0; i < 4; ++i)
        bytes[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(wrong >> (24 - 8 * i));
      conn.answer(now, std::move(bytes), -1);
      break;
    }
    case Fault::Truncated:
      // The size prefix still announces the full length, so a reader that trusts it asks for more
      // and meets EOF.
      bytes.resize(half);
      conn.answer(now, std::move(bytes), -1);
      conn.closeAt(now);
      break;
    case Fault::Oversized:
      // Announces 2147483647 bytes but sends only the correlation id after the size. The
      // connection stays open, so waiting for the rest would end in a timeout.
      conn.answer(now, {0x7f, 0xff, 0xff, 0xff, bytes[4], bytes[5], bytes[6], bytes[7]}, -1);
      break;
    default:
      conn.answer(now, std::move(bytes), index);
  }
}

void SimCluster::serve(SimConnection& conn, std::span<const uint8_t> frame) {
  kafka::wire::Reader header(frame);
  const int16_t apiKey = header.int16();
  const int16_t apiVersion = header.int16();
  const int32_t correlationId = header.int32();
  (void)header.nullableString();

  // The change comes first, so the request meets the cluster as changed. If its own broker
  // retired, the request leaves neither a record nor an event, although the write succeeds.
  maybeChange();
  if (!live(conn.broker())) return;  // the connection was dropped with its broker

  const int index = static_cast<int>(trace_.requests.size());
  trace_.requests.push_back(recordOf(conn, apiKey, apiVersion, header));
  trace_.add(Event::Kind::Request).request = index;

  const Decision d = trace_.requests.back().decision;
  scriptDecision(apiKey, d);
  // Set only around the handler's call, so that a message stored during it is booked to this
  // request.
  serving_ = index;
  const test::Outcome out =
      handlers_[static_cast<size_t>(conn.broker() - 1)]->handle(frame, response_);
  serving_ = -1;
  RequestRecord& stored = trace_.requests[static_cast<size_t>(index)];
  if (apiKey == kProduce && out.action == test::Outcome::Action::Reply && response_.size() > 8) {
    auto p = kafka::wire::decodeProducePartition(std::span(response_).subspan(8), apiVersion,
                                                 kTopic, stored.partition);
    // Stays unset when the answer does not decode or does not hold the partition, as after
    // OmitPartition.
    if (p && *p) stored.answeredCode = (*p)->errorCode;
  }
  if (apiKey == kMetadata && out.action == test::Outcome::Action::Reply && response_.size() > 8) {
    auto decoded = kafka::wire::decodeMetadataResponse(std::span(response_).subspan(8), apiVersion);
    if (decoded) stored.sent = std::move(*decoded);
  }
  if (out.action != test::Outcome::Action::Reply) {
    // No answer goes out, but the handler may already have stored the message; storedOffset then
    // shows it although the producer sees only EOF.
    conn.closeAt(trace_.now);
    return;
  }
  deliverAnswer(conn, d, index, correlationId);
}

}  // namespace op::sim
