/*
 * Turns a recorded schedule into text and into a 64-bit digest. Events enter through add, which
 * stamps each with the trace's current origin and now, so whoever drives the run must keep those
 * two fields up to date before recording. describe renders one event and, for a request, looks up
 * its record by index; describeAll joins those lines in recorded order. digest folds selected
 * fields of the events and then of the requests into one hash.
 */
#include "delivery-sim/trace.h"

#include <cstdio>

namespace op::sim {
namespace {

// Every origin name is padded to seven characters so that the text after it starts in the same
// column.
const char* originName(Origin o) {
  switch (o) {
    case Origin::Open:
      return "open   ";
    case Origin::Send:
      return "send   ";
    case Origin::Refresh:
      return "refresh";
    case Origin::Idle:
      return "idle   ";
    case Origin::Close:
      return "close  ";
  }
  return "?";
}

// The cases are Kafka's protocol keys for these three requests; any other key prints as the
// generic "request".
const char* apiName(int16_t key) {
  switch (key) {
    case 0:
      return "produce";
    case 3:
      return "metadata";
    case 18:
      return "apiversions";
  }
  return "request";
}

// FNV-1a over the fields that a replay must repeat.
struct Digest {
  uint64_t h = 0xcbf29ce484222325ULL;
  // Takes the eight bytes lowest first by shifting, so the digest does not depend on the machine's
  // byte order.
  void add(uint64_t v) {
    for (int i = 0; i < 8; ++i) {
      h ^= (v >> (8 * i)) & 0xff;
      h *= 0x100000001b3ULL;
    }
  }
  void add(const std::string& s) {
    // The length goes in first so that neighbouring strings cannot run together: "ab" then "c"
    // hashes differently from "a" then "bc".
    add(s.size());
    for (unsigned char c : s) {
      h ^= c;
      h *= 0x100000001b3ULL;
    }
  }
};

}  // namespace

std::string formatNanos(Nanos d) {
  char buf[40];
  // The count is in microseconds, hence the division by 1e6; finer digits are cut off.
  // 12,250,000,000 ns becomes 12,250,000 and prints as "12.250s".
  const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
  std::snprintf(buf, sizeof buf, "%.3fs", static_cast<double>(ms) / 1e6);
  return buf;
}

// The reference points into the events vector, so the caller fills in the remaining fields before
// the next add, which may move the storage.
Event& Trace::add(Event::Kind kind) {
  Event& e = events.emplace_back();
  e.kind = kind;
  e.origin = origin;
  e.at = now;
  return e;
}

std::string Trace::describe(const Event& e) const {
  std::string line = formatNanos(e.at);
  // Right-aligns the time in ten columns: "12.250s" gets three leading spaces, while a longer time
  // is kept whole.
  if (line.size() < 10) line.insert(0, 10 - line.size(), ' ');
  line += ' ';
  line += originName(e.origin);
  line += "  ";
  switch (e.kind) {
    case Event::Kind::OpenBegin:
      return line + "openProducer(" + e.text + ")";
    case Event::Kind::OpenEnd:
      return line + (e.text.empty() ? "opened" : "opening failed: " + e.text);
    case Event::Kind::SendBegin:
      return line + "send(" + e.text + ")";
    case Event::Kind::SendEnd:
      return line + (e.text.empty() ? "delivered: partition " + std::to_string(e.partition) +
                                          ", offset " + std::to_string(e.offset)
                                    : "failed: " + e.text);
    case Event::Kind::CloseBegin:
      return line + "close()";
    case Event::Kind::CloseEnd:
      return line + "closed";
    case Event::Kind::RefreshBegin:
      return line + "periodic refresh";
    case Event::Kind::RefreshEnd:
      return line + "periodic refresh done";
    case Event::Kind::Sleep:
      return line + "sleep " + formatNanos(e.duration);
    case Event::Kind::Draw:
      return line + "random draw below " + std::to_string(e.n) + ": " + std::to_string(e.drawn);
    case Event::Kind::Dial:
      if (e.conn < 0) return line + "dial failed: " + e.text;
      return line + "dial broker " + std::to_string(e.broker) + ": connection #" +
             std::to_string(e.conn);
    case Event::Kind::Request: {
      // The record is read when the line is printed, so it shows what was filled in after the
      // event was added, such as the stored offset.
      const RequestRecord& r = requests[static_cast<size_t>(e.request)];
      std::string what = std::string(apiName(r.apiKey)) + " v" + std::to_string(r.apiVersion);
      if (r.apiKey == 3) what += r.topic ? " topic " + *r.topic : " all topics";
      if (r.apiKey == 0) what += " partition " + std::to_string(r.partition) + " " + r.value;
      std::string stored =
          r.storedOffset >= 0 ? ", stored at offset " + std::to_string(r.storedOffset) : "";
      if (r.apiKey == 0 && r.answeredCode != 0)
        stored += ", code " + std::to_string(r.answeredCode);
      return line + "request #" + std::to_string(e.request) + " " + what + " -> broker " +
             std::to_string(r.broker) + " on #" + std::to_string(r.conn) + ": " +
             op::sim::describe(r.decision) + stored;
    }
    case Event::Kind::Answer:
      return line + "answer to request #" + std::to_string(e.request) + " read";
    case Event::Kind::ReadFailed:
      return line + "read on #" + std::to_string(e.conn) + " failed: " + e.text;
    case Event::Kind::WriteFailed:
      return line + "write on #" + std::to_string(e.conn) + " failed: " + e.text;
    case Event::Kind::ConnClosed:
      return line + "connection #" + std::to_string(e.conn) + " closed";
    case Event::Kind::Change:
      return line + "cluster change: " + e.text;
  }
  return line;
}

std::string Trace::describeAll() const {
  std::string out;
  for (const auto& e : events) {
    out += describe(e);
    out += '\n';
  }
  return out;
}

// Order counts, and only the fields named here take part: a new field of Event or RequestRecord
// affects the comparison of runs once it is added below.
uint64_t Trace::digest() const {
  Digest d;
  for (const auto& e : events) {
    d.add(static_cast<uint64_t>(e.kind));
    d.add(static_cast<uint64_t>(e.at.count()));
    d.add(static_cast<uint64_t>(e.duration.count()));
    d.add(e.drawn);
    d.add(static_cast<uint64_t>(e.offset));
    d.add(e.text);
  }
  for (const auto& r : requests) {
    d.add(static_cast<uint64_t>(r.apiKey));
    d.add(static_cast<uint64_t>(r.broker));
    d.add(static_cast<uint64_t>(r.storedOffset));
  }
  return d.h;
}

}  // namespace op::sim
