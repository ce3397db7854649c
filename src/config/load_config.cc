#include "config/load_config.h"

#include "config/toml/decode_config.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace op {
namespace {

// "<op> <path>: <reason>", the reason as the C library words it with its first letter lowered.
Error fileError(const char* operation, const std::string& path, int errnum) {
  std::string reason = std::strerror(errnum);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return Error{std::string(operation) + " " + path + ": " + reason};
}

Result<std::string> readWhole(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(fileError("open", path, errno));
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return std::unexpected(fileError("read", path, saved));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Result<config> loadConfigFrom(const std::string& path, const LogLine& log) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) {
    log("未找到配置文件，使用环境变量");
    return config{};
  }
  auto bytes = readWhole(path);
  if (!bytes) return std::unexpected(bytes.error());
  return toml::decodeConfig(*bytes);
}

Result<config> loadConfig(const LogLine& log) { return loadConfigFrom("config.toml", log); }

}  // namespace op
