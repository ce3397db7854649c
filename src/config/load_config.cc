#include "config/load_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "common/system_error_text.h"
#include "config/decode_config.h"

namespace op {
namespace {

// "<op> <path>: <reason>", e.g. "open config.toml: permission denied".
Error fileError(const char* operation, const std::string& path, int errnum) {
  return configurationError(std::string(operation) + " " + path + ": " + systemErrorText(errnum));
}

Result<std::string> readWhole(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(fileError("open", path, errno));
  // Read straight into one buffer sized from the file's status, so a large file is held once;
  // the buffer still grows if the file turns out longer than its status said.
  struct stat status {};
  size_t capacity = 64 * 1024;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
    capacity = static_cast<size_t>(status.st_size) + 1;
  }
  std::string bytes;
  size_t used = 0;
  try {
    bytes.resize(capacity);
    for (;;) {
      if (used == bytes.size()) bytes.resize(bytes.size() * 2);
      ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        int saved = errno;
        ::close(fd);
        return std::unexpected(fileError("read", path, saved));
      }
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
  } catch (const std::bad_alloc&) {
    // A file too large for the memory the process may have (or endless, like /dev/zero) is a
    // read failure like any other; what was read is given back before the text is made.
    ::close(fd);
    std::string().swap(bytes);
    return std::unexpected(fileError("read", path, ENOMEM));
  }
  ::close(fd);
  bytes.resize(used);
  return bytes;
}

}  // namespace

Result<config> loadConfigFrom(const std::string& path, const LogLine& log) {
  return loadConfigFrom(path, log, LoadOptions{});
}

Result<config> loadConfigFrom(const std::string& path, const LogLine& log,
                              const LoadOptions& options) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (options.requireFile) return std::unexpected(fileError("stat", path, errno));
    log("未找到配置文件，使用环境变量");
    return config{};
  }
  auto bytes = readWhole(path);
  if (!bytes) return std::unexpected(bytes.error());
  try {
    return decodeConfig(*bytes, options.keys);
  } catch (const std::bad_alloc&) {
    // The decoder's own memory is given back by now; the few bytes of this text fit.
    return configurationFailure("toml: cannot allocate memory");
  }
}

Result<config> loadConfig(const LogLine& log) {
  return loadConfigFrom(kConfigFileName, log);
}

}  // namespace op
