#pragma once
// Writer: appends the Kafka protocol's primitives, big-endian, to a byte buffer it owns or
// borrows. Never fails; lengths are the caller's to keep within the protocol's ranges.
// Cursor: the same primitives written into room already made (Writer::extend), for encodings
// whose size is known before the first byte: the buffer then grows once, not once per field.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace op::kafka::wire {

class Cursor {
 public:
  // Writes from `at` on; the caller guarantees the room for everything written.
  explicit Cursor(uint8_t* at) : at_(at) {}

  void int8(int8_t v) { *at_++ = static_cast<uint8_t>(v); }
  void int16(int16_t v) { be<2>(static_cast<uint16_t>(v)); }
  void int32(int32_t v) { be<4>(static_cast<uint32_t>(v)); }
  void int64(int64_t v) { be<8>(static_cast<uint64_t>(v)); }
  void uint32(uint32_t v) { be<4>(v); }
  void boolean(bool v) { *at_++ = v ? 1 : 0; }

  void uvarint(uint64_t v) {
    while (v >= 0x80) {
      *at_++ = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    *at_++ = static_cast<uint8_t>(v);
  }
  void varint(int32_t v) { uvarint(zigzag(v)); }
  void varlong(int64_t v) { uvarint(zigzag64(v)); }

  void raw(const void* data, size_t n) {
    if (n != 0) std::memcpy(at_, data, n);
    at_ += n;
  }
  void raw(std::span<const uint8_t> data) { raw(data.data(), data.size()); }
  void raw(std::string_view data) { raw(data.data(), data.size()); }

  void string(std::string_view s) {
    int16(static_cast<int16_t>(s.size()));
    raw(s);
  }
  void bytesField(std::span<const uint8_t> b) {
    int32(static_cast<int32_t>(b.size()));
    raw(b);
  }

  // The zig-zag forms of a VARINT and a VARLONG, and the bytes an unsigned varint takes.
  static uint32_t zigzag(int32_t v) {
    return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
  }
  static uint64_t zigzag64(int64_t v) {
    return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
  }
  static size_t uvarintSize(uint64_t v) {
    size_t n = 1;
    for (; v >= 0x80; v >>= 7)
      ++n;
    return n;
  }

 private:
  template <int N, typename U>
  void be(U v) {
    for (int i = 0; i < N; ++i)
      at_[i] = static_cast<uint8_t>(v >> (8 * (N - 1 - i)));
    at_ += N;
  }

  uint8_t* at_;
};

class Writer {
 public:
  Writer() : out_(&own_) {}
  // Appends to `out`, which must outlive the writer.
  explicit Writer(std::vector<uint8_t>& out) : out_(&out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  std::vector<uint8_t>& bytes() { return *out_; }
  size_t size() const { return out_->size(); }

  // Adds `n` bytes to the buffer (zeroed) and returns a cursor at the first of them. The
  // cursor is valid until the buffer next grows.
  Cursor extend(size_t n) {
    const size_t at = out_->size();
    out_->resize(at + n);
    return Cursor(out_->data() + at);
  }

  void int8(int8_t v) { extend(1).int8(v); }
  void int16(int16_t v) { extend(2).int16(v); }
  void int32(int32_t v) { extend(4).int32(v); }
  void int64(int64_t v) { extend(8).int64(v); }
  void uint32(uint32_t v) { extend(4).uint32(v); }
  void boolean(bool v) { extend(1).boolean(v); }

  void uvarint(uint64_t v) { extend(Cursor::uvarintSize(v)).uvarint(v); }
  void varint(int32_t v) { uvarint(Cursor::zigzag(v)); }
  void varlong(int64_t v) { uvarint(Cursor::zigzag64(v)); }

  void raw(std::span<const uint8_t> data) { extend(data.size()).raw(data); }
  void raw(std::string_view data) { extend(data.size()).raw(data); }

  void string(std::string_view s) { extend(2 + s.size()).string(s); }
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
  void bytesField(std::span<const uint8_t> b) { extend(4 + b.size()).bytesField(b); }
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
  void patch32(size_t at, uint32_t v) { Cursor(out_->data() + at).uint32(v); }

 private:
  std::vector<uint8_t> own_;
  std::vector<uint8_t>* out_;
};

}  // namespace op::kafka::wire
