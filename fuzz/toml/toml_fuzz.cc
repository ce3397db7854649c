// libFuzzer target over the configuration decoder: any bytes go through decodeConfig, which must
// return a record or an error whose text starts with "toml: ", and never crash, hang or leak.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "config/toml/decode_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = op::toml::decodeConfig(bytes);
  if (!decoded && !decoded.error().text.starts_with("toml: ")) {
    std::fprintf(stderr, "error text without the \"toml: \" prefix: %s\n",
                 decoded.error().text.c_str());
    std::abort();
  }
  return 0;
}
