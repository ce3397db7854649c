#include "lines/preview.h"

#include <cerrno>

#include "common/blocking_write.h"
#include "common/system_error_text.h"
#include "order/random_order.h"

namespace op::lines {
namespace {

// Lines are collected up to this many bytes before one write: large enough that the write
// calls cost little next to building the lines, small enough to stay in the cache.
constexpr size_t kBlock = 64 * 1024;

enum class Flushed { Written, ReaderGone };

Result<Flushed> flush(int fd, std::string& block) {
  bool written = writeAllBlocking(fd, block);
  int reason = errno;
  block.clear();
  if (written) return Flushed::Written;
  if (reason == EPIPE) return Flushed::ReaderGone;
  return std::unexpected(Error{ErrorKind::Network, 0, "write: " + systemErrorText(reason)});
}

}  // namespace

Result<void> writePreview(const OrderVocabulary& vocabulary, uint64_t count, int fd) {
  std::string block;
  block.reserve(kBlock + 4096);
  std::string line;
  for (uint64_t made = 0; count == 0 || made < count; ++made) {
    randomOrderInto(vocabulary, line);
    block.append(line);
    block.push_back('\n');
    if (block.size() >= kBlock) {
      auto flushed = flush(fd, block);
      if (!flushed) return std::unexpected(flushed.error());
      if (*flushed == Flushed::ReaderGone) return {};
    }
  }
  auto flushed = flush(fd, block);
  if (!flushed) return std::unexpected(flushed.error());
  return {};
}

}  // namespace op::lines
