#include "lines/time_zone_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>

namespace op::lines {
namespace {

constexpr std::string_view kZoneData = "/usr/share/zoneinfo";

// A cursor over a rule text; each step consumes what it accepts and says whether it did.
class RuleReader {
 public:
  explicit RuleReader(std::string_view text) : text_(text) {}

  bool atEnd() const { return at_ == text_.size(); }
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }

  // A zone abbreviation: three or more letters, or "<...>" of three or more letters, digits,
  // '+' and '-'.
  bool name() {
    size_t start = at_;
    if (take('<')) {
      while (at_ < text_.size() && (std::isalnum(byte()) || peek('+') || peek('-')))
        ++at_;
      if (at_ - start - 1 < 3 || !take('>')) return reset(start);
      return true;
    }
    while (at_ < text_.size() && std::isalpha(byte()))
      ++at_;
    return at_ - start >= 3 || reset(start);
  }

  // [+-]hh[:mm[:ss]], the hours at most `maxHours`.
  bool time(unsigned maxHours) {
    size_t start = at_;
    if (!take('+')) take('-');
    unsigned hours = 0;
    if (!number(3, hours) || hours > maxHours) return reset(start);
    for (int part = 0; part < 2 && take(':'); ++part) {
      unsigned value = 0;
      if (!number(2, value) || value > 59) return reset(start);
    }
    return true;
  }

  // Jn (1-365), n (0-365) or Mm.w.d (month 1-12, week 1-5, day 0-6), then an optional /time.
  bool date() {
    unsigned n = 0, week = 0, day = 0;
    if (take('J')) {
      if (!number(3, n) || n < 1 || n > 365) return false;
    } else if (take('M')) {
      if (!number(2, n) || n < 1 || n > 12 || !take('.') || !number(1, week) || week < 1 ||
          week > 5 || !take('.') || !number(1, day) || day > 6)
        return false;
    } else if (!number(3, n) || n > 365) {
      return false;
    }
    return !take('/') || time(167);
  }

 private:
  unsigned char byte() const { return static_cast<unsigned char>(text_[at_]); }
  bool reset(size_t to) {
    at_ = to;
    return false;
  }
  // One to `digits` decimal digits.
  bool number(size_t digits, unsigned& value) {
    size_t start = at_;
    value = 0;
    while (at_ < text_.size() && at_ - start < digits && std::isdigit(byte()))
      value = value * 10 + (text_[at_++] - '0');
    return at_ > start;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// Read with POSIX calls: iostreams would link the locale machinery into the program.
bool isZoneFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  ssize_t got = ::read(fd, magic, sizeof magic);
  ::close(fd);
  return got == sizeof magic && std::string_view(magic, sizeof magic) == "TZif";
}

}  // namespace

bool isPosixTimeZoneRule(std::string_view text) {
  RuleReader rule(text);
  if (!rule.name() || !rule.time(24)) return false;
  if (rule.atEnd()) return true;
  if (!rule.name()) return false;
  if (!rule.peek(',')) rule.time(24);
  if (rule.atEnd()) return true;
  return rule.take(',') && rule.date() && rule.take(',') && rule.date() && rule.atEnd();
}

std::optional<std::string> timeZoneProblem(std::optional<std::string_view> tz,
                                           std::optional<std::string_view> tzdir) {
  if (!tz || tz->empty()) return std::nullopt;
  std::string_view name = tz->starts_with(':') ? tz->substr(1) : *tz;
  if (name.empty()) return std::nullopt;  // ":" alone: the system's zone
  std::string path(name);
  if (!name.starts_with('/'))
    path = std::string(tzdir && !tzdir->empty() ? *tzdir : kZoneData) + "/" + path;
  if (isZoneFile(path) || isPosixTimeZoneRule(name)) return std::nullopt;
  return path;
}

}  // namespace op::lines
