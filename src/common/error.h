#pragma once
// The error value shared by the configuration and application layers: a failure carries the
// text that the user finally reads in a log line. Operations return std::expected<T, Error>.

#include <expected>
#include <string>
#include <utility>

namespace op {

struct Error {
  std::string text;

  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{std::move(text)});
}

}  // namespace op
