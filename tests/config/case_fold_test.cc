// Simple case folding: the mappings that key matching relies on, across the scripts with case.

#include "config/toml/case_fold.h"

#include <gtest/gtest.h>

namespace op::toml {
namespace {

TEST(SimpleFold, MapsCapitalsToTheirFoldedForm) {
  struct Case {
    char32_t from;
    char32_t to;
  };
  const Case cases[] = {
      {U'A', U'a'},
      {U'Z', U'z'},
      {U'a', U'a'},
      {U'_', U'_'},
      {U'\u00C0', U'\u00E0'},          // À
      {U'\u0178', U'\u00FF'},          // Ÿ
      {U'\u017F', U's'},               // long s
      {U'\u0130', U'\u0130'},          // İ has no simple folding
      {U'\u01C5', U'\u01C6'},          // Dž
      {U'\u0391', U'\u03B1'},          // Α
      {U'\u03A3', U'\u03C3'},          // Σ
      {U'\u03C2', U'\u03C3'},          // final ς
      {U'\u0386', U'\u03AC'},          // Ά
      {U'\u0401', U'\u0451'},          // Ё
      {U'\u041A', U'\u043A'},          // К
      {U'\u0460', U'\u0461'},          // Ѡ
      {U'\u0531', U'\u0561'},          // Armenian Ա
      {U'\u1E9E', U'\u00DF'},          // capital sharp s
      {U'\u1F08', U'\u1F00'},          // Greek extended
      {U'\u212A', U'k'},               // Kelvin sign
      {U'\u2126', U'\u03C9'},          // Ohm sign
      {U'\u2160', U'\u2170'},          // Roman numeral one
      {U'\u24B6', U'\u24D0'},          // circled A
      {U'\uAB70', U'\u13A0'},          // Cherokee small letters fold to capitals
      {U'\uFF21', U'\uFF41'},          // fullwidth A
      {U'\U00010400', U'\U00010428'},  // Deseret
      {U'\u4E66', U'\u4E66'},          // no case
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(simpleFold(c.from)), static_cast<uint32_t>(c.to))
        << std::hex << static_cast<uint32_t>(c.from);
  }
}

TEST(EqualFold, ComparesTextsUnderFolding) {
  EXPECT_TRUE(equalFold("KAFKA", "kafka"));
  EXPECT_TRUE(equalFold("Retry_Max", "retry_max"));
  EXPECT_TRUE(equalFold("\u212Aafka", "kafka"));
  EXPECT_TRUE(equalFold("ΣΊΣΥΦΟΣ", "σίσυφος"));
  EXPECT_TRUE(equalFold("КАФКА", "кафка"));
  EXPECT_TRUE(equalFold("", ""));
  EXPECT_FALSE(equalFold("ΚΑΦΚΑ", "kafka"));  // Greek capitals are not Latin
  EXPECT_FALSE(equalFold("КАФКА", "kafka"));  // nor Cyrillic ones
  EXPECT_FALSE(equalFold("sendinterval", "send_interval"));
  EXPECT_FALSE(equalFold("kafk", "kafka"));
  EXPECT_FALSE(equalFold("kafka", "kafk"));
  EXPECT_FALSE(equalFold("\u0130", "i"));  // İ folds only in full (special) folding
}

}  // namespace
}  // namespace op::toml
