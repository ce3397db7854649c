#include "common/blocking_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace op {
namespace {

// Waits until `fd` takes bytes again. POLLERR or POLLHUP end the wait as well: the next write
// then fails with the reason (EPIPE for a reader that is gone).
bool waitWritable(int fd) {
  pollfd p{fd, POLLOUT, 0};
  for (;;) {
    int n = ::poll(&p, 1, -1);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool writeAllBlocking(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitWritable(fd)) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace op
