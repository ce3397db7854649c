#pragma once
// writePreview: order lines for a configuration, each followed by a line feed, written to a
// descriptor in large blocks. The lines come from the producer's own generator, so they are
// the ones the producer would send (fields, distributions, draw order, local date).

#include <cstdint>
#include <string>

#include "common/error.h"
#include "order/order_vocabulary.h"

namespace op::lines {

// Writes `count` lines (0: without end) to `fd`. A reader that goes away (EPIPE) ends the
// writing without an error; any other write failure comes back as "write: <reason>".
// REQUIRES: the vocabulary can give a line (findVocabularyProblem finds nothing); SIGPIPE is
// ignored, so that a closed reader shows up as EPIPE.
Result<void> writePreview(const OrderVocabulary& vocabulary, uint64_t count, int fd);

}  // namespace op::lines
