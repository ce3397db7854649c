#pragma once
// openClosedStandardDescriptors: opens each of descriptors 0, 1 and 2 that is closed on
// /dev/null (0 for reading, 1 and 2 for writing), so that no file or socket opened later takes
// one of those numbers. Without it a process started with standard error closed (`2>&-`) would
// get its first socket as descriptor 2 and write its log lines into that connection. Should
// /dev/null not open, the number is held by a descriptor that refuses every read and write.
// Call it first thing in main, before anything opens a descriptor; not thread-safe.

namespace op {

void openClosedStandardDescriptors();

}  // namespace op
