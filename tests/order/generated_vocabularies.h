#pragma once
// Generated vocabularies of any size for the tests that pin the generator's lines to recorded
// ones. Everything here is deterministic: the same arguments always give the same record.
//
// Names are a permutation of 0..m-1 written so that file order, sorted order and a signed
// byte comparison all disagree: even numbers as "c<decimal>", odd ones as "é<hex>" (first byte
// 0xC3, above every ASCII byte unsigned, below them signed), and 0 as the empty name.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "config/config.h"

namespace op::test {

inline std::string generatedName(size_t k) {
  if (k == 0) return "";
  static const char kHex[] = "0123456789abcdef";
  // Appended, not added to a literal: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
  if (k % 2 == 0) return std::string("c").append(std::to_string(k));
  std::string hex;
  for (size_t v = k; v != 0; v /= 16)
    hex.insert(hex.begin(), kHex[v % 16]);
  return std::string("\xc3\xa9").append(hex);
}

// A bijection of 0..n-1 for every n that 7919 (a prime) does not divide.
inline size_t scrambled(size_t i, size_t n) {
  return (i * 7919 + 13) % n;
}

enum class Names {
  Distinct,  // every entry its own name; default scores and flags
  Shared,    // about four entries per name (n/4 names, at least 1), some earlier entries
             // without items; explicit scores and flags
};

inline config generatedVocabulary(size_t entries, Names names) {
  config cfg;
  size_t distinct = names == Names::Distinct ? entries : std::max<size_t>(1, entries / 4);
  for (size_t i = 0; i < entries; ++i) {
    CategoryEntry entry;
    entry.Name = generatedName(scrambled(i, entries) % distinct);
    size_t items = names == Names::Distinct ? i % 5 + 1 : i % 4;
    for (size_t j = 0; j < items; ++j)
      entry.Items.push_back(
          std::string("i").append(std::to_string(i)).append(".").append(std::to_string(j)));
    cfg.Order.Categories.push_back(std::move(entry));
  }
  if (names == Names::Shared) {
    // The last entry of each name gets an item where it has none, so that every name can give
    // a line; an earlier entry may stay empty.
    std::vector<bool> seen(distinct, false);
    for (size_t i = entries; i-- > 0;) {
      size_t k = scrambled(i, entries) % distinct;
      if (seen[k]) continue;
      seen[k] = true;
      if (cfg.Order.Categories[i].Items.empty())
        cfg.Order.Categories[i].Items.push_back(std::string("last").append(std::to_string(i)));
    }
    cfg.Order.Scores = {-5, 0, 7, std::numeric_limits<int64_t>::min(), 90};
    cfg.Order.Valids = {"Y", "N", "是"};
  }
  return cfg;
}

// FNV-1a, 64 bits: a compact fingerprint of many recorded lines.
inline uint64_t fnv1a(uint64_t hash, std::string_view bytes) {
  for (unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211u;
  }
  return hash;
}
inline constexpr uint64_t kFnvOffset = 14695981039346656037u;

}  // namespace op::test
