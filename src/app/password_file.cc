/*
 * Reads a small file into one preallocated buffer and hands it over as a Secret, wiping the buffer
 * on read failures.
 */
#include "app/password_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error_text.h"

namespace op {
namespace {

constexpr size_t kLimit = 64 * 1024;

std::unexpected<Error> failure(std::string_view operation, const std::string& path, int err) {
  return configurationFailure(std::string(operation) + " " + path + ": " + systemErrorText(err));
}

}  // namespace

Result<Secret> readPasswordFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("open", path, errno);
  // One byte above the limit, so exactly 64 KiB passes and one more byte is noticed. Growing the
  // buffer during reading could leave password bytes in freed memory.
  std::string bytes(kLimit + 1, '\0');
  size_t used = 0;
  for (;;) {
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      Secret(std::move(bytes)).wipe();
      return failure("read", path, err);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    if (used > kLimit) {
      ::close(fd);
      Secret(std::move(bytes)).wipe();
      return configurationFailure("read " + path + ": larger than 64 KiB, not a password file");
    }
  }
  ::close(fd);
  // Only one break goes: "abc\n\n" keeps a line feed, and a lone "\r" at the end stays.
  if (used > 0 && bytes[used - 1] == '\n') {
    --used;
    if (used > 0 && bytes[used - 1] == '\r') --used;
  }
  // Zeros over the part that is cut off, then the length; the capacity stays, so no copy is made.
  for (size_t i = used; i < bytes.size(); ++i)
    bytes[i] = '\0';
  bytes.resize(used);
  return Secret(std::move(bytes));
}

}  // namespace op
