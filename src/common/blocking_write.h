#pragma once
// writeAllBlocking: writes all of `bytes` to a blocking descriptor (standard error, standard
// output) with as few write(2) calls as the kernel allows; short writes continue where they
// stopped and EINTR is retried. No time limit: for sockets with deadlines see kafka/socket.h.
// Returns false on any other failure. Thread-safe as far as write(2) is.

#include <string_view>

namespace op {

bool writeAllBlocking(int fd, std::string_view bytes);

}  // namespace op
