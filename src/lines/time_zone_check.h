#pragma once
// timeZoneProblem: whether TZ names a zone that the C library cannot find, in which case the
// order lines' dates and the log times silently come out in UTC.
//
// TZ is read as the C library reads it: unset, the system's zone (/etc/localtime); empty, UTC
// (as asked); ":" alone, the system's zone too; otherwise, after one optional leading ':', a zone
// file (an absolute path, or a name under TZDIR, default /usr/share/zoneinfo) and, when there is no
// such file, a POSIX rule text such as "UTC0", "CST-8", "EST5EDT" or "<+0330>-3:30". A problem is a
// TZ that is neither: no zone file (a file that starts with "TZif") by that name, and no complete
// rule text. Returns the zone file that was looked for, or nullopt when TZ gives a zone.

#include <optional>
#include <string>
#include <string_view>

namespace op::lines {

std::optional<std::string> timeZoneProblem(std::optional<std::string_view> tz,
                                           std::optional<std::string_view> tzdir);

// Whether a text is a complete POSIX TZ rule: std offset [dst [offset] [,start[/time],end[/time]]].
bool isPosixTimeZoneRule(std::string_view text);

}  // namespace op::lines
