/*
 * Plays one schedule on the calling thread and stops at the first violation. One Draws feeds the
 * shape, the addresses, the idle gaps, the cluster's faults and the producer's own random choices,
 * so an extra draw anywhere shifts what follows it. Clock, cluster and runOn append to one Trace,
 * which the Checker reads between the producer's calls. The trace's origin and currentSend are set
 * before a call, so that what the call causes is booked to it.
 */
#include "delivery-sim/run.h"

#include <dirent.h>

#include <memory>

#include "delivery-sim/sim_clock.h"
#include "delivery-sim/sim_cluster.h"
#include "kafka/producer.h"

namespace op::sim {

size_t threadCount() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] != '.') ++n;
    }
    ::closedir(dir);
  }
  return n;
}

namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v)
    out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Clock, cluster and checker are declared before the producer so that they outlive it on every
// return, early ones included: ~SimClock aborts while a timer is registered, ~SimCluster while a
// connection is open.
std::optional<Violation> runOn(RunResult& result, Draws& draws) {
  Shape& shape = result.shape;
  Trace& trace = result.trace;
  // Threads of the process before the producer exists (a fuzzer runs its own).
  const size_t threadsBefore = threadCount();
  SimClock clock(trace);
  SimCluster cluster(shape, draws, trace, clock);
  Checker checker(shape, trace);

  // The addresses: every broker, or only one; maybe a dead one among them.
  std::vector<std::string> addresses;
  if (draws.chance(30)) {
    addresses.push_back(SimCluster::address(
        1 + static_cast<int32_t>(draws.below(static_cast<uint64_t>(shape.brokers)))));
  } else {
    for (int32_t b = 1; b <= shape.brokers; ++b)
      addresses.push_back(SimCluster::address(b));
  }
  if (shape.deadSeed) addresses.push_back(SimCluster::kDeadAddress);

  auto uniform = [&](uint64_t n) {
    const uint64_t drawn = draws.below(n);
    Event& e = trace.add(Event::Kind::Draw);
    e.n = n;
    e.drawn = drawn;
    return drawn;
  };

  trace.origin = Origin::Open;
  const size_t openBegin = trace.events.size();
  trace.add(Event::Kind::OpenBegin).text = joined(addresses);
  auto opened = kafka::openProducer(addresses, shape.settings, clock, uniform, cluster);
  trace.add(Event::Kind::OpenEnd).text = opened ? "" : opened.error().text;
  if (auto v = checker.afterCall(openBegin, trace.events.size() - 1)) return v;
  if (!opened) {
    // A failed open leaves no producer to close, yet the same end state is due.
    return checker.atClose(cluster.stored(), cluster.openConnections(), clock.timers(),
                           threadCount() - threadsBefore);
  }
  std::unique_ptr<kafka::kafkaProducer> producer = std::move(*opened);

  for (int m = 0; m < shape.messages; ++m) {
    trace.origin = Origin::Idle;
    // When no refresh falls due, idle() adds no event and the checked range is empty: with 12
    // events, begin is 12 and end 11.
    const size_t idleBegin = trace.events.size();
    clock.idle(drawGap(draws));
    if (auto v = checker.afterCall(idleBegin, trace.events.size() - 1)) return v;

    trace.origin = Origin::Send;
    SendRecord& s = trace.sends.emplace_back();
    trace.currentSend = static_cast<int>(trace.sends.size()) - 1;
    // The number, then its prefix: GCC 12 at -O3 warns falsely (-Wrestrict) when a literal is
    // copied into this string.
    s.value = std::to_string(m);
    // Values are unique within the schedule (m0, m1, ...), so a stored value identifies its send.
    s.value.insert(s.value.begin(), 'm');
    s.begin = trace.events.size();
    s.beginAt = trace.now;
    trace.add(Event::Kind::SendBegin).text = s.value;
    const Result<kafka::Delivered> r = producer->send(kTopic, s.value);
    SendRecord& done = trace.sends.back();
    Event& end = trace.add(Event::Kind::SendEnd);
    if (r) {
      done.partition = end.partition = r->partition;
      done.offset = end.offset = r->offset;
    } else {
      done.error = end.text = r.error().text;
    }
    done.end = trace.events.size() - 1;
    done.endAt = trace.now;
    // Requests of a later refresh or of close() must not be booked to this send; recordOf copies
    // this index.
    trace.currentSend = -1;
    if (auto v = checker.afterSend()) return v;
  }

  trace.origin = Origin::Close;
  const size_t closeBegin = trace.events.size();
  trace.add(Event::Kind::CloseBegin);
  producer->close();
  // Destroyed before CloseEnd, so that connections closed by the destructor fall in the checked
  // range and are gone before the counts are taken.
  producer.reset();
  trace.add(Event::Kind::CloseEnd);
  if (auto v = checker.afterCall(closeBegin, trace.events.size() - 1)) return v;
  return checker.atClose(cluster.stored(), cluster.openConnections(), clock.timers(),
                         threadCount() - threadsBefore);
}

}  // namespace

RunResult runSchedule(Draws draws) {
  RunResult result;
  result.shape = drawShape(draws);
  result.violation = runOn(result, draws);
  return result;
}

}  // namespace op::sim
