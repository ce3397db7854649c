#include "common/blocking_write.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace op {
namespace {

TEST(WriteAllBlocking, WritesEverythingToADescriptor) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string bytes(10000, 'x');
  EXPECT_TRUE(writeAllBlocking(fds[1], bytes));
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

}  // namespace
}  // namespace op
