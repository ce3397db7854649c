#pragma once
// Secret: bytes that must never reach a log line or an error text (a password). It prints
// nothing, is copied only explicitly through bytes(), and is overwritten with zeros when it is
// destroyed or replaced, so that the memory it leaves behind no longer holds it.

#include <string>
#include <string_view>

namespace op {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string value) : value_(std::move(value)) {}
  Secret(const Secret& other) : value_(other.value_) {}
  Secret& operator=(const Secret& other) {
    if (this != &other) {
      wipe();
      value_ = other.value_;
    }
    return *this;
  }
  ~Secret() { wipe(); }

  bool empty() const { return value_.empty(); }
  std::string_view bytes() const { return value_; }
  // Overwrites the bytes (through a volatile pointer, so the stores are not optimised away) and
  // empties the value.
  void wipe() {
    volatile char* p = value_.data();
    for (size_t i = 0; i < value_.size(); ++i)
      p[i] = 0;
    value_.clear();
  }
  bool operator==(const Secret& other) const { return value_ == other.value_; }

 private:
  std::string value_;
};

}  // namespace op
