#pragma once
// parseProtocolVersion: reads a version text, the form of KAFKA_VERSION.
//   - "0.B.C.D" (a leading digit 0 and three dot-separated digit groups) gives 0.B.C.D;
//   - "A.B.C" (exactly three digit groups, A not starting with 0) gives A.B.C.0;
//   - texts shorter than 5 bytes and every other shape fail with "invalid version `<text>`";
//   - a group above 2^64-1 fails with "version number out of range: <group>".
// Leading zeros in a group are allowed; no list of known versions is consulted. Pure.

#include <string_view>

#include "common/error.h"
#include "kafka/wire/protocol_version.h"

namespace op {

Result<kafka::protocolVersion> parseProtocolVersion(std::string_view text);

}  // namespace op
