#pragma once
// randomOrder: one random order line from the record's Order section, six fields joined by
// single tabs with no terminator: category, item, quantity (1-10), local date (YYYY-MM-DD),
// score, validity flag. Exactly five draws from op::uniform per call, in the order category,
// item, quantity, score, flag; the wall clock is read once, between the quantity and the score
// draw, and the date is that instant's calendar date in the process's local time zone (TZ).
//
// Each distinct category name comes up with probability 1/N, with the items of the last entry
// that bears it; items, scores (default 80, 90, 100) and flags (default "Y", "N") are uniform
// over their positions. Texts are copied byte for byte, without escaping.
//
// REQUIRES: the vocabulary can give a line (findVocabularyProblem finds nothing). If it cannot,
// the missing field is left empty and its draw is skipped, so the call still never fails.
// Reads the record only; safe to call from several threads on one record.

#include <chrono>
#include <string>

#include "config/config.h"

namespace op {

std::string randomOrder(const config& cfg);

using WallClock = std::chrono::system_clock::time_point (*)();

// The same, written into `line` (its previous content replaced, its capacity reused), reading
// the time from `now`.
void randomOrderInto(const config& cfg, std::string& line,
                     WallClock now = &std::chrono::system_clock::now);

}  // namespace op
