#pragma once
// systemErrorText: the system's reason for an errno value as the program's failure texts print
// it: the C library's text (strerror) with its first letter lowered, "connection refused",
// "permission denied", "is a directory"; a text that starts with an abbreviation in capitals
// ("RFS specific error") keeps it. Used by the network texts ("dial tcp ...: connect:
// connection refused") and the file texts ("open config.toml: permission denied").

#include <string>

namespace op {

std::string systemErrorText(int errnum);

}  // namespace op
