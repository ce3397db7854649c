#pragma once
// writeAllBlocking: writes all of `bytes` to a descriptor (standard error, standard output)
// with as few write(2) calls as the kernel allows; short writes continue where they stopped and
// EINTR is retried. A descriptor set O_NONBLOCK (as some supervisors and log collectors hand
// over a pipe) is waited on with poll until it is writable again, so nothing is dropped when its
// reader is slow; a write of at most PIPE_BUF bytes to a pipe then still goes in whole, in one
// call. No time limit: for sockets with deadlines see kafka/socket.h.
// Returns false on any other failure, with errno telling why. Thread-safe as far as write(2) is.

#include <string_view>

namespace op {

bool writeAllBlocking(int fd, std::string_view bytes);

}  // namespace op
