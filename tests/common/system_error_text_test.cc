#include "common/system_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace op {
namespace {

// The network texts and the file texts both print these; the C library's own words, first letter
// lowered, an abbreviation kept.
TEST(SystemErrorText, LowersTheFirstLetterUnlessAnAbbreviationStarts) {
  struct Case {
    int errnum;
    const char* text;
  };
  const Case cases[] = {
      {ECONNREFUSED, "connection refused"},  {EPIPE, "broken pipe"},
      {EACCES, "permission denied"},         {EISDIR, "is a directory"},
      {ENOENT, "no such file or directory"}, {EDOTDOT, "RFS specific error"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(systemErrorText(c.errnum), c.text) << c.errnum;
}

}  // namespace
}  // namespace op
