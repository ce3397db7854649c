#pragma once
// Writer: appends the Kafka protocol's primitives, big-endian, to a byte buffer it owns or
// borrows. Never fails; lengths are the caller's to keep within the protocol's ranges.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace op::kafka::wire {

class Writer {
 public:
  Writer() : out_(&own_) {}
  // Appends to `out`, which must outlive the writer.
  explicit Writer(std::vector<uint8_t>& out) : out_(&out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::vector<uint8_t>& bytes() { return *out_; }
  size_t size() const { return out_->size(); }

  void int8(int8_t v) { out_->push_back(static_cast<uint8_t>(v)); }
  void int16(int16_t v) { be(static_cast<uint16_t>(v), 2); }
  void int32(int32_t v) { be(static_cast<uint32_t>(v), 4); }
  void int64(int64_t v) { be(static_cast<uint64_t>(v), 8); }
  void uint32(uint32_t v) { be(v, 4); }
  void boolean(bool v) { out_->push_back(v ? 1 : 0); }

  void uvarint(uint64_t v) {
    while (v >= 0x80) {
      out_->push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out_->push_back(static_cast<uint8_t>(v));
  }
  void varint(int32_t v) {
    uvarint(
        static_cast<uint32_t>((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31)));
  }
  void varlong(int64_t v) {
    uvarint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
  }

  void raw(std::span<const uint8_t> data) { out_->insert(out_->end(), data.begin(), data.end()); }
  void raw(std::string_view data) { out_->insert(out_->end(), data.begin(), data.end()); }

  void string(std::string_view s) {
    int16(static_cast<int16_t>(s.size()));
    raw(s);
  }
  void nullableString(std::optional<std::string_view> s) {
    if (!s) return int16(-1);
    string(*s);
  }
  void compactString(std::string_view s) {
    uvarint(s.size() + 1);
    raw(s);
  }
  void compactNullableString(std::optional<std::string_view> s) {
    if (!s) return uvarint(0);
    compactString(*s);
  }
  void bytesField(std::span<const uint8_t> b) {
    int32(static_cast<int32_t>(b.size()));
    raw(b);
  }
  void nullBytes() { int32(-1); }
  void arrayCount(int32_t n) { int32(n); }
  void compactArrayCount(size_t n) { uvarint(n + 1); }
  void emptyTaggedFields() { uvarint(0); }

  // Reserves a 4-byte big-endian field to be filled in later (sizes, CRCs).
  size_t reserve32() {
    size_t at = out_->size();
    out_->resize(at + 4);
    return at;
  }
  void patch32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      (*out_)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  }

 private:
  void be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
      out_->push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_;
};

}  // namespace op::kafka::wire
