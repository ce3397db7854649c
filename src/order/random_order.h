#pragma once
// randomOrder: one random order line from an OrderVocabulary, six fields joined by single tabs
// with no terminator: category, item, quantity (1-10), local date (YYYY-MM-DD), score,
// validity flag. Exactly five draws per call, in the order category, item, quantity, score,
// flag; the wall clock is read once, between the quantity and the score draw, and the date is
// that instant's calendar date in the process's local time zone (TZ).
//
// Each distinct category name comes up with probability 1/N, with the items of the last entry
// that bears it; items, scores (default 80, 90, 100) and flags (default "Y", "N") are uniform
// over their positions. Texts are copied byte for byte, without escaping. A line costs the five
// draws, one clock read and its own bytes, whatever the size of the vocabulary.
//
// REQUIRES: the vocabulary can give a line (findVocabularyProblem finds nothing). If it cannot,
// the missing field is left empty and its draw is skipped, so the call still never fails.
// Reads the vocabulary only; safe to call from several threads on one vocabulary, each with its
// own RandomSource (or all sharing the process-wide one).

#include <chrono>
#include <string>

#include "common/random_source.h"
#include "order/order_vocabulary.h"

namespace op {

using WallClock = std::chrono::system_clock::time_point (*)();

// One line, the time from the wall clock, the draws from the process-wide source.
std::string randomOrder(const OrderVocabulary& vocabulary);

// The same, written into `line` (its previous content replaced, its capacity reused), reading
// the time from `now` and drawing from `source` (nullptr: the process-wide source).
// `source` is borrowed for the call only.
void randomOrderInto(const OrderVocabulary& vocabulary, std::string& line,
                     WallClock now = &std::chrono::system_clock::now,
                     RandomSource* source = nullptr);

}  // namespace op
