#include "lines/load_summary.h"

#include <cstdio>

namespace op::lines {
namespace {

// Below this share of the target the rate counts as not reached.
constexpr double kReachedShare = 0.99;

std::string number(double value, int decimals) {
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return std::string(buffer, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string micros(uint64_t nanos) {
  return number(static_cast<double>(nanos) / 1e3, 1);
}

std::string micros(double nanos) {
  return number(nanos / 1e3, 1);
}

// The length of the valid UTF-8 sequence at the start of `text`, or 0.
size_t utf8Length(std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  size_t length = lead < 0x80           ? 1
                  : (lead >> 5) == 0x6  ? 2
                  : (lead >> 4) == 0xe  ? 3
                  : (lead >> 3) == 0x1e ? 4
                                        : 0;
  if (length == 0 || length > text.size()) return 0;
  uint32_t code = length == 1 ? lead : lead & (0x7fu >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3fu);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
    return 0;  // overlong, beyond Unicode, or a surrogate
  return length;
}

std::string indentedText(std::string_view text, std::string_view indent) {
  while (text.ends_with('\n'))
    text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(indent);
  }
  return out;
}

}  // namespace

LoadFigures figuresOf(const LoadResult& result) {
  LoadFigures figures;
  figures.seconds = static_cast<double>(result.elapsed.count()) / 1e9;
  const LoadTotals& totals = result.totals;
  if (figures.seconds > 0) {
    figures.msgsPerSecond = static_cast<double>(totals.delivered) / figures.seconds;
    figures.valueBytesPerSecond = static_cast<double>(totals.deliveredValueBytes) / figures.seconds;
    figures.reachedRate = static_cast<double>(totals.delivered + totals.failed) / figures.seconds;
  }
  figures.rateMissed =
      result.targetRate > 0 && figures.reachedRate < kReachedShare * result.targetRate;
  return figures;
}

std::string summaryText(const LoadResult& result) {
  const LoadTotals& totals = result.totals;
  LoadFigures figures = figuresOf(result);
  std::string out;
  auto line = [&](std::string_view name, const std::string& value) {
    out.append(name);
    size_t width = 0;  // in characters: "µ" is two bytes
    for (char c : name)
      width += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    out.append(width < 15 ? 15 - width : 1, ' ');
    out.append(value);
    out.push_back('\n');
  };
  line("delivered", std::to_string(totals.delivered));
  line("failed", std::to_string(totals.failed));
  line("producers", std::to_string(result.producers));
  line("seconds", number(figures.seconds, 3));
  line("msgs/s", number(figures.msgsPerSecond, 1));
  line("MB/s", number(figures.valueBytesPerSecond / 1e6, 3) + " (message values)");
  std::string rate = result.targetRate > 0 ? "target " + number(result.targetRate, 1) + "/s"
                                           : std::string("no target");
  rate += ", reached " + number(figures.reachedRate, 1) + "/s";
  if (figures.rateMissed) rate += ": target not reached";
  line("rate", rate);
  const LatencyHistogram& latency = totals.latency;
  line("latency µs", "avg " + micros(latency.mean()) + "  p50 " + micros(latency.quantile(0.5)) +
                         "  p95 " + micros(latency.quantile(0.95)) + "  p99 " +
                         micros(latency.quantile(0.99)) + "  p99.9 " +
                         micros(latency.quantile(0.999)) + "  max " + micros(latency.max()));
  if (result.targetRate > 0) {
    const LatencyHistogram& lateness = totals.lateness;
    line("lateness µs", "p50 " + micros(lateness.quantile(0.5)) + "  p99 " +
                            micros(lateness.quantile(0.99)) + "  max " + micros(lateness.max()));
  }
  if (totals.failures.empty()) {
    line("failures", "none");
  } else {
    out.append("failures\n");
    for (const auto& [text, count] : totals.failures) {
      std::string head = "  " + std::to_string(count) + "  ";
      out.append(head);
      out.append(indentedText(text, std::string(head.size(), ' ')));
      out.push_back('\n');
    }
  }
  return out;
}

std::string summaryJson(const LoadResult& result) {
  const LoadTotals& totals = result.totals;
  LoadFigures figures = figuresOf(result);
  const LatencyHistogram& latency = totals.latency;
  std::string out = "{\"delivered\": " + std::to_string(totals.delivered) +
                    ", \"failed\": " + std::to_string(totals.failed) +
                    ", \"producers\": " + std::to_string(result.producers) +
                    ", \"seconds\": " + number(figures.seconds, 6) +
                    ", \"msgs_per_s\": " + number(figures.msgsPerSecond, 3) +
                    ", \"value_bytes_per_s\": " + number(figures.valueBytesPerSecond, 3) +
                    ", \"rate\": {\"target\": " + number(result.targetRate, 3) +
                    ", \"reached\": " + number(figures.reachedRate, 3) + "}" +
                    ", \"latency_us\": {\"avg\": " + micros(latency.mean()) +
                    ", \"p50\": " + micros(latency.quantile(0.5)) +
                    ", \"p95\": " + micros(latency.quantile(0.95)) +
                    ", \"p99\": " + micros(latency.quantile(0.99)) +
                    ", \"p999\": " + micros(latency.quantile(0.999)) +
                    ", \"max\": " + micros(latency.max()) + "}";
  if (result.targetRate > 0) {
    const LatencyHistogram& lateness = totals.lateness;
    out += ", \"lateness_us\": {\"p50\": " + micros(lateness.quantile(0.5)) +
           ", \"p99\": " + micros(lateness.quantile(0.99)) +
           ", \"max\": " + micros(lateness.max()) + "}";
  }
  out += ", \"failures\": {";
  bool first = true;
  for (const auto& [text, count] : totals.failures) {
    if (!first) out += ", ";
    first = false;
    out += jsonString(text) + ": " + std::to_string(count);
  }
  out += "}}\n";
  return out;
}

std::string progressMessage(const ProgressReport& report) {
  double interval = static_cast<double>(report.interval.count()) / 1e9;
  double rate = interval > 0 ? static_cast<double>(report.intervalFinished) / interval : 0;
  const LatencyHistogram& latency = *report.intervalLatency;
  return number(static_cast<double>(report.elapsed.count()) / 1e9, 1) +
         "s: " + std::to_string(report.finished) + " sent, " + std::to_string(report.failed) +
         " failed, " + number(rate, 1) + " msgs/s, latency µs p50 " +
         micros(latency.quantile(0.5)) + " p99 " + micros(latency.quantile(0.99)) + " max " +
         micros(latency.max());
}

std::string jsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  while (!text.empty()) {
    auto c = static_cast<unsigned char>(text.front());
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c < 0x20 || c == 0x7f) {
      out.append("\\u00");
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else if (size_t length = utf8Length(text); length > 1) {
      out.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    } else if (length == 1) {
      out.push_back(static_cast<char>(c));
    } else {
      out.append("\\ufffd");
    }
    text.remove_prefix(1);
  }
  out.push_back('"');
  return out;
}

}  // namespace op::lines
