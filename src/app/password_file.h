#pragma once
// readPasswordFile: the SASL password from a file, read once at start-up. One trailing line
// break ("\n" or "\r\n") is not part of the password; everything else is, blanks included.
// Failure texts name the operation, the path as given and the system's reason ("open
// secret.txt: no such file or directory"); they never hold a byte of the file. A file larger
// than 64 KiB (a device or a wrong path, never a password) is refused.

#include <string>

#include "common/error.h"
#include "common/secret.h"

namespace op {

Result<Secret> readPasswordFile(const std::string& path);

}  // namespace op
