// toml2json: reads one TOML document from standard input (raw bytes) and prints it on standard
// output as tagged JSON (see toml2json/tagged_json.h), exit status 0. On a decoding failure
// the error text goes to standard error and the exit status is 1.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/blocking_write.h"
#include "config/toml/parser.h"
#include "toml2json/tagged_json.h"

int main() {
  std::string input;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(0, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::perror("toml2json: read standard input");
      return 1;
    }
    if (n == 0) break;
    input.append(buffer, static_cast<size_t>(n));
  }
  auto doc = op::toml::parseDocument(input);
  if (!doc) {
    op::writeAllBlocking(2, doc.error().text + "\n");
    return 1;
  }
  std::string out = op::toml::taggedJson(*doc);
  out += '\n';
  return op::writeAllBlocking(1, out) ? 0 : 1;
}
