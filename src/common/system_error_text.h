#pragma once
// systemErrorText: the system's reason for an errno value as the program's failure texts print
// it: the C library's text (strerror) with its first letter lowered, "connection refused",
// "permission denied", "is a directory"; a text that starts with an abbreviation in capitals
// keeps it (glibc has one: EDOTDOT's "RFS specific error", which no file or socket call gives).
// Used by the network texts ("dial tcp ...: connect: connection refused") and the file texts
// ("open config.toml: permission denied").

#include <string>

namespace op {

std::string systemErrorText(int errnum);

}  // namespace op
