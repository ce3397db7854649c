#pragma once
// Reader: a bounds-checked cursor over borrowed bytes. Every read checks the remaining length
// first; the first failure sticks (later reads return zero values and change nothing), so a
// decoder reads a whole structure and asks ok()/failure() once at the end. Lengths and counts
// from the peer are never trusted: a count is refused when even its smallest elements could
// not fit in what remains. The bytes must outlive the reader and every view it returned.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kafka/wire/protocol_errors.h"

namespace op::kafka::wire {

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : data_(data) {}

  bool ok() const { return !failed_; }
  size_t remaining() const { return data_.size() - pos_; }
  size_t position() const { return pos_; }
  // The failure of the first read that failed: insufficientData() or decodeError(reason).
  Error failure() const { return truncated_ ? insufficientData() : decodeError(reason_); }

  int8_t int8() { return static_cast<int8_t>(be<uint8_t>()); }
  int16_t int16() { return static_cast<int16_t>(be<uint16_t>()); }
  int32_t int32() { return static_cast<int32_t>(be<uint32_t>()); }
  int64_t int64() { return static_cast<int64_t>(be<uint64_t>()); }
  uint32_t uint32() { return be<uint32_t>(); }
  bool boolean() { return be<uint8_t>() != 0; }

  // At most 10 bytes for 64 bits, 5 when `maxBytes` is 5 (32-bit values). The last byte may
  // only carry the bits that are left (1 of 64, 4 of 32): a value that overflows its width
  // is a decode failure, never silently cut.
  uint64_t uvarint(int maxBytes = 10) {
    const int width = maxBytes == 5 ? 32 : 64;
    uint64_t v = 0;
    for (int i = 0; i < maxBytes; ++i) {
      if (!need(1)) return 0;
      uint8_t b = data_[pos_++];
      if (i == maxBytes - 1 && !(b & 0x80) && (b >> (width - 7 * i)) != 0) {
        invalid("varint overflows " + std::to_string(width) + " bits");
        return 0;
      }
      v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) return v;
    }
    invalid("varint is too long");
    return 0;
  }
  int32_t varint() {
    auto z = static_cast<uint32_t>(uvarint(5));
    return static_cast<int32_t>((z >> 1) ^ (~(z & 1) + 1));
  }
  int64_t varlong() {
    uint64_t z = uvarint(10);
    return static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
  }

  std::span<const uint8_t> raw(size_t n) {
    if (!need(n)) return {};
    auto out = data_.subspan(pos_, n);
    pos_ += n;
    return out;
  }
  void skip(size_t n) { raw(n); }

  std::string_view string() {
    int16_t n = int16();
    if (n < 0) {
      invalid("invalid string length");
      return {};
    }
    return view(static_cast<size_t>(n));
  }
  // nullopt for the null string (length -1).
  std::optional<std::string_view> nullableString() {
    int16_t n = int16();
    if (!ok()) return std::nullopt;
    if (n == -1) return std::nullopt;
    if (n < 0) {
      invalid("invalid string length");
      return std::nullopt;
    }
    return view(static_cast<size_t>(n));
  }
  std::string_view compactString() {
    uint64_t n = uvarint(5);
    if (n == 0) {
      invalid("invalid compact string length");
      return {};
    }
    return view(static_cast<size_t>(n - 1));
  }
  std::optional<std::string_view> compactNullableString() {
    uint64_t n = uvarint(5);
    if (!ok() || n == 0) return std::nullopt;
    return view(static_cast<size_t>(n - 1));
  }
  // nullopt for null bytes (length -1).
  std::optional<std::span<const uint8_t>> nullableBytes() {
    int32_t n = int32();
    if (!ok() || n == -1) return std::nullopt;
    if (n < 0) {
      invalid("invalid byte array length");
      return std::nullopt;
    }
    return raw(static_cast<size_t>(n));
  }

  // An INT32 element count; -1 (null) is refused unless `nullable`, and then returns -1.
  // `minElementSize` is the smallest encoding of one element, so that a count cannot promise
  // more elements than the remaining bytes can hold.
  int32_t arrayCount(size_t minElementSize, bool nullable = false) {
    int32_t n = int32();
    if (!ok()) return 0;
    if (n == -1 && nullable) return -1;
    if (n < 0) {
      invalid("invalid array length");
      return 0;
    }
    return checkCount(static_cast<uint64_t>(n), minElementSize) ? n : 0;
  }
  // A COMPACT_ARRAY count (N+1; 0 is null and returns -1 when `nullable`).
  int32_t compactArrayCount(size_t minElementSize, bool nullable = false) {
    uint64_t n = uvarint(5);
    if (!ok()) return 0;
    if (n == 0) {
      if (nullable) return -1;
      invalid("invalid compact array length");
      return 0;
    }
    return checkCount(n - 1, minElementSize) ? static_cast<int32_t>(n - 1) : 0;
  }
  // Skips a tagged-field section (tags are not used by this client).
  void skipTaggedFields() {
    uint64_t count = uvarint(5);
    for (uint64_t i = 0; i < count && ok(); ++i) {
      uvarint(5);                             // tag
      skip(static_cast<size_t>(uvarint(5)));  // size, data
    }
  }

  // Marks the reader failed with a decode reason (for checks made by the decoder itself).
  void invalid(std::string reason) {
    if (failed_) return;
    failed_ = true;
    reason_ = std::move(reason);
  }

 private:
  bool need(size_t n) {
    if (failed_) return false;
    if (n > remaining()) {
      failed_ = true;
      truncated_ = true;
      return false;
    }
    return true;
  }
  bool checkCount(uint64_t n, size_t minElementSize) {
    if (minElementSize == 0) minElementSize = 1;
    // A count is returned as an INT32, so it must also fit in one.
    if (n > remaining() / minElementSize || n > static_cast<uint64_t>(INT32_MAX)) {
      failed_ = true;
      truncated_ = true;
      return false;
    }
    return true;
  }
  // One big-endian field of U's width, read with a single load.
  template <typename U>
  U be() {
    if (!need(sizeof(U))) return 0;
    U v;
    std::memcpy(&v, data_.data() + pos_, sizeof(U));
    pos_ += sizeof(U);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return v;
  }
  std::string_view view(size_t n) {
    auto bytes = raw(n);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }

  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool failed_ = false;
  bool truncated_ = false;
  std::string reason_;
};

// The end of decoding a whole response body: `value` when every read succeeded and nothing is
// left over, else the first read's failure or a decode error that counts the trailing bytes.
template <typename T>
Result<T> finishDecoding(const Reader& r, T value) {
  if (!r.ok()) return std::unexpected(r.failure());
  if (r.remaining() != 0) {
    return std::unexpected(
        decodeError("response has " + std::to_string(r.remaining()) + " trailing bytes"));
  }
  return value;
}

}  // namespace op::kafka::wire
