#pragma once
// Whole-buffer reads and writes on a blocking socket, EINTR retried. False when the peer
// closes or the socket fails first. Thread-safe per descriptor.

#include <cstddef>
#include <cstdint>

namespace op::test {

bool readFull(int fd, uint8_t* data, size_t n);
bool writeFull(int fd, const uint8_t* data, size_t n);

}  // namespace op::test
