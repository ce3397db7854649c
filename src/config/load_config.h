#pragma once
// loadConfig: reads "config.toml" from the working directory into the record.
//   - status query (following symbolic links) fails: logs "未找到配置文件，使用环境变量", returns
//     the zero record and no error;
//   - open/read fails: the zero record and "open config.toml: <reason>" / "read config.toml:
//     <reason>" (reason in lower case, as strerror gives it with the first letter lowered);
//   - decoding fails: the zero record and the decoder's "toml: ..." text;
//   - memory runs out (std::bad_alloc): "read config.toml: cannot allocate memory" while the
//     file is read, "toml: cannot allocate memory" while it is decoded; no size limit is set;
//   - an empty file, or one of only whitespace, comments or a byte order mark: the zero record,
//     no error and no log line.
// The record is all zero whenever an error is returned. Runs on the caller's thread; not for
// concurrent use with chdir.

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "config/config.h"
#include "config/decode_config.h"

namespace op {

// The file that loadConfig reads, in the working directory.
inline constexpr const char* kConfigFileName = "config.toml";

// Receives the one line that loadConfig may log (the program passes its Logger).
using LogLine = std::function<void(std::string_view message)>;

Result<config> loadConfig(const LogLine& log);

// The same for another path; the texts name the path as passed.
Result<config> loadConfigFrom(const std::string& path, const LogLine& log);

struct LoadOptions {
  // A failed status query is an error, "stat <path>: <reason>", instead of the no-file case:
  // for a path that the user named, where a typo must not pass for an empty vocabulary.
  bool requireFile = false;
  // Told about the keys of the file as the decoder maps them (see decodeConfig).
  KeyVisitor keys;
};

// The same with options.
Result<config> loadConfigFrom(const std::string& path, const LogLine& log,
                              const LoadOptions& options);

}  // namespace op
