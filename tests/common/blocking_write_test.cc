/*
 * Checks writeAllBlocking on real pipes, first with a blocking descriptor and one thread, then
 * with a small non-blocking pipe that two writers fill faster than the reader drains it. What the
 * read end collects is compared with what was written. Closing the write end is what ends the
 * reading, so it has to come after the last write and before waiting for the reader.
 */
#include "common/blocking_write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace op {
namespace {

TEST(WriteAllBlocking, WritesEverythingToADescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Has to fit in the pipe's buffer (64 KiB by default on Linux), because nothing reads until the
  // write has returned.
  std::string bytes(10000, 'x');
  EXPECT_TRUE(writeAllBlocking(fds[1], bytes));
  // Without this, read() would wait for more data instead of returning 0.
  close(fds[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
    got.append(buffer, size_t(n));
  close(fds[0]);
  EXPECT_EQ(got, bytes);
  EXPECT_FALSE(writeAllBlocking(-1, "x"));
}

// A non-blocking pipe whose reader is slow, written by two threads at once: nothing is dropped,
// and each line (below PIPE_BUF) arrives whole, never mixed with the other thread's.
TEST(WriteAllBlocking, WaitsOnAFullNonBlockingPipeAndKeepsEachLineWhole) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  // One line takes 3001 bytes, so a second doesn't fit in 4096 and the writers keep meeting a full
  // pipe.
  fcntl(fds[1], F_SETPIPE_SZ, 4096);
  constexpr int kLines = 300;
  constexpr size_t kLength = 3000;
  auto writer = [&](char c, bool* ok) {
    const std::string line = std::string(kLength, c) + "\n";
    for (int i = 0; i < kLines && *ok; ++i)
      *ok = writeAllBlocking(fds[1], line);
  };
  bool okA = true;
  bool okB = true;
  std::thread a(writer, 'a', &okA);
  std::thread b(writer, 'b', &okB);

  std::string got;
  std::thread reader([&] {
    char buffer[1024];
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, -1) > 0) {
      ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n == 0) break;
      // A negative n, such as for EAGAIN, just leads back to poll().
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  a.join();
  b.join();
  // Only after both joins, as the writers still use this descriptor; the reader then sees end of
  // file.
  close(fds[1]);
  reader.join();
  close(fds[0]);
  EXPECT_TRUE(okA);
  EXPECT_TRUE(okB);

  std::map<char, int> lines;
  size_t start = 0;
  for (size_t end; (end = got.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string_view line(got.data() + start, end - start);
    ASSERT_EQ(line.size(), kLength) << "at byte " << start;
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string_view::npos) << "at byte " << start;
    ++lines[line[0]];
  }
  // Fails if bytes without a closing newline are left over.
  EXPECT_EQ(start, got.size());
  EXPECT_EQ(lines, (std::map<char, int>{{'a', kLines}, {'b', kLines}}));
}

}  // namespace
}  // namespace op
