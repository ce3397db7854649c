#pragma once
// brokerAddressProblem: what keeps the producer from ever connecting to one address of its
// broker list, told from the text alone, before anything is dialled. The producer takes every
// address as it is written (nothing trimmed, empty pieces kept) and learns of a typo only when
// it dials: as a failed lookup of a host with a blank in it, "missing port in address" or
// "invalid port". Returns the problem as the end of a sentence about the address ("is empty",
// "has blanks around it", "has no port (host:port)", "has port \"0\", not a number from 1 to
// 65535", or the address splitter's own reason), or nullopt for an address that can be dialled.

#include <optional>
#include <string>
#include <string_view>

namespace op::lines {

std::optional<std::string> brokerAddressProblem(std::string_view address);

}  // namespace op::lines
